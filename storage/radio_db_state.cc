// The single-row state tables and the snapshots of server payloads.
#include <cctype>

#include "internal/base/unicode.h"
#include "storage/radio_db.h"
#include "storage/radio_db_rows.h"

namespace radio {
namespace {

std::string upperTrim(std::string_view s) {
  std::string out(TrimSpace(s));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<bool> RadioDB::PutSnapshot(std::string_view endpoint, std::string_view hash, std::string_view payload,
                                  std::string_view owner) {
  if (missing()) return Fail("snapshot: no database");
  std::lock_guard lock(mu_);
  std::string who = upperTrim(owner);
  std::string storedHash, storedUID;
  {
    sql::Stmt st(db_, "SELECT hash, uid FROM snapshot WHERE endpoint = ?1");
    st.Bind(1, endpoint);
    auto row = st.Step();
    if (row && *row) {
      storedHash = st.Text(0);
      storedUID = st.Text(1);
    }
  }
  if (!hash.empty() && hash == storedHash && storedUID == who) return false;
  sql::Stmt st(db_,
               "INSERT INTO snapshot (endpoint, hash, payload, updated_at, uid) VALUES (?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT (endpoint) DO UPDATE SET hash = excluded.hash, payload = excluded.payload, "
               "updated_at = excluded.updated_at, uid = excluded.uid");
  st.Bind(1, endpoint).Bind(2, hash).BindBlob(3, payload).Bind(4, storedTime(LocalNow())).Bind(5, who);
  if (auto r = st.Run(); !r) return Fail(r.error());
  if (auto r = persist(); !r) return std::unexpected(r.error());
  return true;
}

std::optional<SnapshotRow> RadioDB::GetSnapshot(std::string_view endpoint) {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT uid, hash, payload FROM snapshot WHERE endpoint = ?1");
  st.Bind(1, endpoint);
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  SnapshotRow out;
  if (!sql::readInto(st, 0, out.uid, out.hash, out.payload)) return std::nullopt;
  return out;
}

Result<> RadioDB::ClearSnapshots() {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  if (auto r = db_.Exec("DELETE FROM snapshot"); !r) return r;
  return persist();
}

Result<> RadioDB::SaveSettings(std::string_view payload) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO settings (id, payload) VALUES (1, ?1) "
               "ON CONFLICT (id) DO UPDATE SET payload = excluded.payload");
  st.BindBlob(1, payload);
  if (auto r = st.Run(); !r) return r;
  return persist();
}

std::optional<std::string> RadioDB::LoadSettings() {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT payload FROM settings WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  return sql::readText(st, 0);
}

Result<> RadioDB::SaveServerPush(std::string_view payload) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO server_push (id, payload) VALUES (1, ?1) "
               "ON CONFLICT (id) DO UPDATE SET payload = excluded.payload");
  st.BindBlob(1, payload);
  if (auto r = st.Run(); !r) return r;
  return persist();
}

std::optional<std::string> RadioDB::LoadServerPush() {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT payload FROM server_push WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  return sql::readText(st, 0);
}

Result<> RadioDB::SaveLastContact(int64_t atMs) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO server_contact (id, at_ms) VALUES (1, ?1) "
               "ON CONFLICT (id) DO UPDATE SET at_ms = excluded.at_ms");
  st.Bind(1, atMs);
  if (auto r = st.Run(); !r) return r;
  return persist();
}

int64_t RadioDB::LoadLastContact() {
  if (missing()) return 0;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT at_ms FROM server_contact WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return 0;
  return sql::readInt(st, 0).value_or(0);
}

Result<> RadioDB::SaveBranding(const BrandingRow& b) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO branding (id, source_url, sha256, md5, path, network_name, integrity, uid) "
               "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO UPDATE SET "
               "source_url = excluded.source_url, sha256 = excluded.sha256, md5 = excluded.md5, "
               "path = excluded.path, network_name = excluded.network_name, "
               "integrity = excluded.integrity, uid = excluded.uid");
  st.BindAll(b.SourceURL, b.SHA256, b.MD5, b.Path, b.NetworkName, b.Integrity, deviceUID_);
  if (auto r = st.Run(); !r) return r;
  return persist();
}

std::optional<BrandingRow> RadioDB::LoadBranding() {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "SELECT source_url, sha256, md5, path, network_name, integrity, uid FROM branding WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  BrandingRow b;
  std::string uid;
  if (!sql::readInto(st, 0, b.SourceURL, b.SHA256, b.MD5, b.Path, b.NetworkName, b.Integrity, uid)) {
    return std::nullopt;
  }
  if (!uidOwnedBy(uid, deviceUID_)) return std::nullopt;
  return b;
}

Result<> RadioDB::SaveServerIdentity(const ServerIdentity& id) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO server_identity (id, store_id, store_name, network_id, network_name, uid) "
               "VALUES (1, ?1, ?2, ?3, ?4, ?5) ON CONFLICT (id) DO UPDATE SET "
               "store_id = excluded.store_id, store_name = excluded.store_name, "
               "network_id = excluded.network_id, network_name = excluded.network_name, uid = excluded.uid");
  st.BindAll(id.StoreID, id.StoreName, id.NetworkID, id.NetworkName, deviceUID_);
  if (auto r = st.Run(); !r) return r;
  return persist();
}

ServerIdentity RadioDB::LoadServerIdentity() {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "SELECT store_id, store_name, network_id, network_name, uid FROM server_identity WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return {};
  ServerIdentity id;
  std::string uid;
  if (!sql::readInto(st, 0, id.StoreID, id.StoreName, id.NetworkID, id.NetworkName, uid)) return {};
  if (!uidOwnedBy(uid, deviceUID_)) return {};
  return id;
}

Result<> RadioDB::SaveUpdateJob(const update::Job& j) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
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
  return persist();
}

std::optional<update::Job> RadioDB::LoadUpdateJob() {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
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

Result<> RadioDB::saveRotationDocument(std::string_view document) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  // The player saves its state several times a second while an item plays,
  // mostly unchanged: an unchanged row that radio.db already holds is not
  // written back again.
  sql::Stmt st(db_,
               "INSERT INTO rotation (id, payload, uid) VALUES (1, ?1, ?2) "
               "ON CONFLICT (id) DO UPDATE SET payload = excluded.payload, uid = excluded.uid "
               "WHERE rotation.payload IS NOT excluded.payload OR rotation.uid IS NOT excluded.uid");
  st.BindBlob(1, document).Bind(2, deviceUID_);
  if (auto r = st.Run(); !r) return r;
  if (db_.Changes() == 0 && sealed_) return {};
  return persist();
}

std::optional<std::string> RadioDB::loadRotationDocument() {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT payload, uid FROM rotation WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  std::string payload, uid;
  if (!sql::readInto(st, 0, payload, uid)) return std::nullopt;
  if (!uidOwnedBy(uid, deviceUID_)) return std::nullopt;
  return payload;
}

}  // namespace radio
