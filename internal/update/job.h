#pragma once

#include <cstdint>
#include <string>

namespace update {

// The self-update job: where an update stands, what it installs and how it
// was checked. The radio keeps it in its database and in the job file that
// the updater reads.
struct Job {
  std::string Phase;
  int64_t ReleaseSequence = 0;
  int64_t HighestAccepted = 0;
  std::string Version;
  std::string ReleaseID;
  std::string OS;
  std::string Arch;
  std::string PackageKind;
  std::string ArtifactURL;
  int64_t ArtifactSize = 0;
  std::string ArtifactSHA256;
  std::string StagingPath;
  std::string TargetName;
  std::string HealthNonce;
  std::string LastError;
  std::string PreviousVersion;

  friend bool operator==(const Job&, const Job&) = default;
};

}  // namespace update
