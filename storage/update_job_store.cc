// The update job row.
#include "storage/update_job_store.h"

#include "storage/db_rows.h"
#include "storage/radio_db.h"

namespace radio {

Result<> UpdateJobStore::SaveUpdateJob(const update::Job& j) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO update_job (id, phase, release_sequence, highest_accepted, version, release_id, "
               "os, arch, package_kind, artifact_url, artifact_size, artifact_sha256, staging_path, "
               "target_name, health_nonce, last_error, previous_version, updated_at) "
               "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
               "ON CONFLICT (id) DO UPDATE SET phase = excluded.phase, "
               "release_sequence = excluded.release_sequence, highest_accepted = excluded.highest_accepted, "
               "version = excluded.version, release_id = excluded.release_id, os = excluded.os, "
               "arch = excluded.arch, package_kind = excluded.package_kind, "
               "artifact_url = excluded.artifact_url, artifact_size = excluded.artifact_size, "
               "artifact_sha256 = excluded.artifact_sha256, staging_path = excluded.staging_path, "
               "target_name = excluded.target_name, health_nonce = excluded.health_nonce, "
               "last_error = excluded.last_error, previous_version = excluded.previous_version, "
               "updated_at = excluded.updated_at");
  st.BindAll(j.Phase, j.ReleaseSequence, j.HighestAccepted, j.Version, j.ReleaseID, j.OS, j.Arch,
             j.PackageKind, j.ArtifactURL, j.ArtifactSize, j.ArtifactSHA256, j.StagingPath, j.TargetName,
             j.HealthNonce, j.LastError, j.PreviousVersion, storedTime(LocalNow()));
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

std::optional<update::Job> UpdateJobStore::LoadUpdateJob() {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "SELECT phase, release_sequence, highest_accepted, version, release_id, os, arch, "
               "package_kind, artifact_url, artifact_size, artifact_sha256, staging_path, target_name, "
               "health_nonce, last_error, previous_version FROM update_job WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  update::Job j;
  if (!sql::readInto(st, 0, j.Phase, j.ReleaseSequence, j.HighestAccepted, j.Version, j.ReleaseID, j.OS,
                     j.Arch, j.PackageKind, j.ArtifactURL, j.ArtifactSize, j.ArtifactSHA256, j.StagingPath,
                     j.TargetName, j.HealthNonce, j.LastError, j.PreviousVersion)) {
    return std::nullopt;
  }
  return j;
}

}  // namespace radio
