#include "internal/update/job.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"

namespace update {

namespace {

std::string parentOf(const std::string& path) {
  auto p = std::filesystem::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

}  // namespace

std::string UpdatesDir(const std::string& stateDir) { return stateDir + "/updates"; }
std::string ReadyPath(const std::string& stateDir) { return UpdatesDir(stateDir) + "/ready.json"; }
std::string HealthPath(const std::string& stateDir, const std::string& nonce) {
  return UpdatesDir(stateDir) + "/health/" + nonce;
}
std::string StagingDir(const std::string& stateDir) { return UpdatesDir(stateDir) + "/staging"; }
std::string JournalPath(const std::string& stateDir) { return UpdatesDir(stateDir) + "/journal.json"; }
std::string LockPath(const std::string& stateDir) { return UpdatesDir(stateDir) + "/apply.lock"; }
std::string BackupDir(const std::string& stateDir) { return UpdatesDir(stateDir) + "/backup"; }
std::string UpdaterPath(const std::string& root) { return root + "/updater"; }

std::string EncodeJob(const Job& j) {
  nlohmann::ordered_json o;
  o["phase"] = j.Phase;
  o["releaseSequence"] = j.ReleaseSequence;
  o["highestAccepted"] = j.HighestAccepted;
  o["version"] = j.Version;
  o["releaseId"] = j.ReleaseID;
  o["os"] = j.OS;
  o["arch"] = j.Arch;
  o["packageKind"] = j.PackageKind;
  o["artifactUrl"] = j.ArtifactURL;
  o["artifactSize"] = j.ArtifactSize;
  o["artifactSha256"] = j.ArtifactSHA256;
  o["stagingPath"] = j.StagingPath;
  o["targetName"] = j.TargetName;
  o["healthNonce"] = j.HealthNonce;
  o["lastError"] = j.LastError;
  o["previousVersion"] = j.PreviousVersion;
  return o.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Job> DecodeJob(std::string_view text) {
  auto doc = radio::json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return radio::Fail(radio::Error("job: not a JSON object", radio::ErrorCode::Invalid));
  Job j;
  using radio::json::Field;
  Result<> r;
  auto take = [&](std::string_view key, auto& out) {
    if (r) r = Field(*doc, key, out);
  };
  take("phase", j.Phase);
  take("releaseSequence", j.ReleaseSequence);
  take("highestAccepted", j.HighestAccepted);
  take("version", j.Version);
  take("releaseId", j.ReleaseID);
  take("os", j.OS);
  take("arch", j.Arch);
  take("packageKind", j.PackageKind);
  take("artifactUrl", j.ArtifactURL);
  take("artifactSize", j.ArtifactSize);
  take("artifactSha256", j.ArtifactSHA256);
  take("stagingPath", j.StagingPath);
  take("targetName", j.TargetName);
  take("healthNonce", j.HealthNonce);
  take("lastError", j.LastError);
  take("previousVersion", j.PreviousVersion);
  if (!r) return std::unexpected(r.error());
  return j;
}

Result<> WriteJob(const std::string& path, const Job& job) {
  if (auto r = radio::MakeDirs(parentOf(path)); !r) return r;
  return radio::WriteFileAtomic(path, EncodeJob(job), 0600, ".tmp");
}

Result<Job> ReadJob(const std::string& path) {
  auto text = radio::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  return DecodeJob(*text);
}

}  // namespace update
