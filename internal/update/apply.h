#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "internal/base/error.h"
#include "internal/update/job.h"

namespace update {

using radio::Result;
using SteadyTime = std::chrono::steady_clock::time_point;

// Time as the updater's waits see it; tests bring one whose sleeps move it.
struct ApplyClock {
  std::function<SteadyTime()> Now;
  std::function<void(std::chrono::milliseconds)> Sleep;
  static ApplyClock Wall();
};

struct ApplyConfig {
  std::string Root;   // holds the program, the updater and logs/
  std::string State;  // the install's state folder
  update::Job Job;
  bool Launch = true;
  // One budget for the writable wait and the health wait; below 1 ms: 120 s.
  std::chrono::milliseconds HealthTimeout{0};
  // How long a launched program that must give way gets after SIGTERM.
  std::chrono::milliseconds StopGrace{10000};
  ApplyClock Now;  // the wall clock when empty
};

// The updater's record of one apply, kept in updates/journal.json.
struct Journal {
  std::string Phase, Version, PreviousVersion, SHA256, Staging, Backup, Target, Nonce, LastError;
  friend bool operator==(const Journal&, const Journal&) = default;
};

Result<> writeJournal(const std::string& stateDir, const Journal& j);
Result<Journal> readJournal(const std::string& stateDir);

// The file name the job replaces inside the install root.
std::string targetName(const Job& job);

// Takes updates/apply.lock for this process; the returned function releases it.
Result<std::function<void()>> acquireLock(const std::string& lockPath);
// A lock nobody holds any more: unreadable, older than ten minutes, not a
// positive process id, or the id of a process that is gone.
bool staleLock(const std::string& lockPath);
Result<> rejectReparse(const std::string& path);
// Also waits while a process runs from target, when waitForQuit is set.
Result<> waitWritable(const std::string& target, SteadyTime deadline, const ApplyClock& clock, bool waitForQuit = true);
Result<> waitHealth(const std::string& stateDir, const std::string& nonce, const std::string& version,
                    SteadyTime deadline, const ApplyClock& clock);

Result<> Apply(ApplyConfig config);
Result<> RunUpdater(std::string root, const std::string& jobName);

// Parses the updater's command line (without the program name) into the
// root and job name, or the refusal text.
struct UpdaterArgs {
  std::string Root, Job = "ready";
};
Result<UpdaterArgs> ParseUpdaterArgs(const std::vector<std::string>& args);

}  // namespace update
