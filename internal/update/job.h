#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace update {

using radio::Result;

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

// Folders and files of an install's update area.
std::string UpdatesDir(const std::string& stateDir);
std::string ReadyPath(const std::string& stateDir);
std::string HealthPath(const std::string& stateDir, const std::string& nonce);
std::string StagingDir(const std::string& stateDir);
std::string JournalPath(const std::string& stateDir);
std::string LockPath(const std::string& stateDir);
std::string BackupDir(const std::string& stateDir);
// The updater beside the program.
std::string UpdaterPath(const std::string& root);

// The job file: every key always written, two-space indentation, replaced
// through a ".tmp" sibling that is flushed before the rename (mode 0600).
Result<> WriteJob(const std::string& path, const Job& job);
// Unknown keys are ignored and missing ones stay empty; anything that is not
// a JSON object of the job's shape is an error.
Result<Job> ReadJob(const std::string& path);

std::string EncodeJob(const Job& job);
Result<Job> DecodeJob(std::string_view text);

}  // namespace update
