#include "internal/update/apply.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/test_seam.h"
#include "internal/base/text.h"
#include "internal/update/files.h"
#include "internal/update/offer.h"
#include "internal/update/process.h"
#include "internal/update/updater_log.h"

namespace update {

namespace {

using namespace std::chrono_literals;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Another updater is applying right now: starting the program beside it
// would race its promote and launch.
bool liveUpdaterHolds(const std::string& lockPath) { return exists(lockPath) && !staleLock(lockPath); }

// On Linux a running program's file can be renamed and replaced at will, so
// the rename probe alone cannot tell that the old radio is still quitting.
// A process whose executable is the target is what would make the new
// program exit as a second copy.
std::vector<pid_t> runningFrom(const std::string& program) {
  std::vector<pid_t> out;
  std::error_code ec;
  auto want = std::filesystem::weakly_canonical(program, ec);
  if (ec) return out;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code lec;
    auto exe = std::filesystem::read_symlink(e.path() / "exe", lec);
    if (!lec && exe == want) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::string selfDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p.parent_path().string();
}

}  // namespace

ApplyClock ApplyClock::Wall() {
  return {[] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::string targetName(const Job& job) {
  if (!job.TargetName.empty()) {
    std::string n = BaseName(job.TargetName);
    if (!n.empty()) return n;
  }
  if (job.PackageKind == "exe") return "BrisvaneRadio.exe";
  if (endsWith(radio::LowerASCII(job.StagingPath), ".exe")) return "BrisvaneRadio.exe";
  return kProgramName;
}

Result<> writeJournal(const std::string& stateDir, const Journal& j) {
  if (auto r = radio::MakeDirs(UpdatesDir(stateDir)); !r) return r;
  nlohmann::ordered_json o;
  o["phase"] = j.Phase;
  o["version"] = j.Version;
  o["previousVersion"] = j.PreviousVersion;
  o["sha256"] = j.SHA256;
  o["staging"] = j.Staging;
  o["backup"] = j.Backup;
  o["target"] = j.Target;
  o["nonce"] = j.Nonce;
  o["lastError"] = j.LastError;
  return radio::WriteFileAtomic(JournalPath(stateDir),
                                o.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600, ".tmp");
}

Result<Journal> readJournal(const std::string& stateDir) {
  auto text = radio::ReadFile(JournalPath(stateDir));
  if (!text) return std::unexpected(text.error());
  auto doc = radio::json::Parse(*text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return radio::Fail("journal: not a JSON object");
  Journal j;
  Result<> r;
  auto take = [&](std::string_view key, std::string& out) {
    if (r) r = radio::json::Field(*doc, key, out);
  };
  take("phase", j.Phase);
  take("version", j.Version);
  take("previousVersion", j.PreviousVersion);
  take("sha256", j.SHA256);
  take("staging", j.Staging);
  take("backup", j.Backup);
  take("target", j.Target);
  take("nonce", j.Nonce);
  take("lastError", j.LastError);
  if (!r) return std::unexpected(r.error());
  return j;
}

bool staleLock(const std::string& lockPath) {
  struct stat st;
  if (::stat(lockPath.c_str(), &st) != 0) return true;
  auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
  if (age > 600s) return true;
  auto text = radio::ReadFile(lockPath);
  if (!text) return true;
  std::string t = radio::TrimASCII(*text);
  if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  long long pid = std::stoll(t);
  if (pid <= 0) return true;
  return !processAlive(static_cast<pid_t>(pid));
}

Result<std::function<void()>> acquireLock(const std::string& lockPath) {
  if (auto r = radio::MakeDirs(ParentDir(lockPath)); !r) return std::unexpected(r.error());
  auto create = [&] { return ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); };
  int fd = create();
  if (fd < 0 && staleLock(lockPath)) {
    ::unlink(lockPath.c_str());
    fd = create();
  }
  if (fd < 0) return radio::Fail(radio::Error(fmt::format("create {}: {}", lockPath, std::strerror(errno))).Wrap("apply.lock"));
  std::string pid = std::to_string(::getpid());
  ssize_t n = ::write(fd, pid.data(), pid.size());
  (void)n;
  return std::function<void()>([fd, lockPath] {
    ::close(fd);
    ::unlink(lockPath.c_str());
  });
}

Result<> rejectReparse(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return radio::Failf("lstat {}: {}", path, std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return radio::Failf("symlink recusado: {}", path);
  return {};
}

Result<> waitWritable(const std::string& target, SteadyTime deadline, const ApplyClock& clock, bool waitForQuit) {
  for (;;) {
    if (clock.Now() >= deadline) return radio::Fail("destino ainda bloqueado");
    if (!exists(target)) return {};
    if (waitForQuit && !runningFrom(target).empty()) {
      clock.Sleep(200ms);
      continue;
    }
    std::string probe = target + ".movetest";
    ::unlink(probe.c_str());
    if (::rename(target.c_str(), probe.c_str()) != 0) {
      clock.Sleep(200ms);
      continue;
    }
    if (::rename(probe.c_str(), target.c_str()) != 0)
      return radio::Failf("rename {}: {}", probe, std::strerror(errno));
    return {};
  }
}

Result<> waitHealth(const std::string& stateDir, const std::string& nonce, const std::string& version,
                    SteadyTime deadline, const ApplyClock& clock) {
  std::string path = HealthPath(stateDir, nonce);
  for (;;) {
    if (clock.Now() >= deadline) return radio::Fail("health timeout");
    auto text = radio::ReadFile(path);
    // An empty file is one still being written by an older program that
    // writes in place: its answer is yet to come.
    if (!text || radio::TrimASCII(*text).empty()) {
      clock.Sleep(200ms);
      continue;
    }
    std::string got = radio::TrimASCII(*text);
    if (!version.empty() && got != version)
      return radio::Failf("health versão {} != {}", radio::GoQuote(got), radio::GoQuote(version));
    return {};
  }
}

Result<> Apply(ApplyConfig c) {
  if (!c.Now.Now) c.Now = ApplyClock::Wall();
  if (c.HealthTimeout < 1ms) c.HealthTimeout = 120s;
  const std::vector<std::string> names{c.Job.Version, c.Job.PreviousVersion};
  auto log = [&](std::string_view line) { WriteUpdaterLog(c.Root, names, line); };
  const std::string lockPath = LockPath(c.State);
  const std::string target = c.Root + "/" + targetName(c.Job);
  bool holding = false;

  // Before the program file was touched, a failed apply must not leave the
  // shop silent: the program that quit for it is started again.
  auto restartOld = [&](const radio::Error& why) -> std::unexpected<radio::Error> {
    if (c.Launch && (holding || !liveUpdaterHolds(lockPath))) {
      std::string prog = ProtectedName(target) ? c.Root + "/" + kProgramName : target;
      // Still running (it was never stopped, or it is still quitting): a
      // second copy would only exit again.
      const SteadyTime until = c.Now.Now() + c.StopGrace;
      while (!runningFrom(prog).empty() && c.Now.Now() < until) c.Now.Sleep(200ms);
      if (exists(prog) && runningFrom(prog).empty()) {
        auto started = StartDetached(prog, {});
        log(started ? fmt::format("restart {} pid={}", prog, *started)
                    : fmt::format("restart fail: {}", started.error().Text()));
      }
    }
    return radio::Fail(why);
  };

  if (c.Job.ArtifactSHA256.empty() || c.Job.StagingPath.empty()) return restartOld(radio::Error("job incompleto"));
  if (ProtectedName(c.Job.StagingPath) || ProtectedName(c.Job.TargetName))
    return restartOld(radio::Error("artefacto pisa identity/state"));
  if (auto r = radio::MakeDirs(UpdatesDir(c.State)); !r) return restartOld(r.error());
  auto release = acquireLock(lockPath);
  if (!release) return restartOld(release.error());
  holding = true;
  struct Releaser {
    std::function<void()> f;
    ~Releaser() { f(); }
  } releaser{*release};

  if (auto r = VerifyFile(c.Job.StagingPath, c.Job.ArtifactSHA256, c.Job.ArtifactSize); !r)
    return restartOld(r.error().Wrap("re-hash staging"));
  for (const auto& p : {c.Job.StagingPath, target, c.Root})
    if (auto r = rejectReparse(p); !r) return restartOld(r.error());
  const std::string backup = BackupDir(c.State) + "/" + BaseName(target);

  Journal j;
  auto old = readJournal(c.State);
  if (old && !old->Target.empty() && old->SHA256 == c.Job.ArtifactSHA256 && old->Version == c.Job.Version &&
      old->Phase != "done" && old->Phase != "rollback") {
    j = *old;
    log(fmt::format("resume phase={}", j.Phase));
  } else {
    j = Journal{"backup", c.Job.Version, c.Job.PreviousVersion, c.Job.ArtifactSHA256, c.Job.StagingPath,
                backup, target, c.Job.HealthNonce.empty() ? NewNonce() : c.Job.HealthNonce, ""};
  }
  const SteadyTime deadline = c.Now.Now() + c.HealthTimeout;
  // Until the promote, the old program may still be quitting; after it, a
  // resumed run finds the new program running, as it should.
  const bool beforePromote = j.Phase == "backup" || j.Phase == "promote";
  if (auto r = waitWritable(j.Target, deadline, c.Now, beforePromote); !r) return restartOld(r.error());

  pid_t launched = 0;
  // Once the program file has been touched, a journal that cannot be
  // written (a full disk) ends the run, but must not leave the shop without
  // a program: whatever stands at the target is started, unless the program
  // this run launched is still up.
  auto startInPlace = [&](const radio::Error& why) -> std::unexpected<radio::Error> {
    log(fmt::format("journal: {}", why.Text()));
    if (c.Launch && !(launched > 0 && processAlive(launched)) && exists(j.Target) && runningFrom(j.Target).empty()) {
      auto started = StartDetached(j.Target, {});
      log(started ? fmt::format("start in place {} pid={}", j.Target, *started)
                  : fmt::format("start in place fail: {}", started.error().Text()));
    }
    return radio::Fail(why);
  };
  auto toRollback = [&](const radio::Error& e) {
    j.Phase = "rollback";
    j.LastError = e.Text();
    (void)writeJournal(c.State, j);
  };
  for (;;) {
    if (j.Phase == "backup") {
      log("phase backup");
      if (auto r = radio::MakeDirs(ParentDir(j.Backup)); !r) return restartOld(r.error());
      if (exists(j.Target))
        if (auto r = copyFile(j.Target, j.Backup); !r) return restartOld(r.error().Wrap("backup"));
      j.Phase = "promote";
      if (auto r = writeJournal(c.State, j); !r) return restartOld(r.error());
    } else if (j.Phase == "promote") {
      log(fmt::format("phase promote {} -> {}", j.Staging, j.Target));
      if (auto r = replaceFile(j.Staging, j.Target); !r) {
        toRollback(r.error());
        continue;
      }
      j.Phase = "launch";
      if (auto r = writeJournal(c.State, j); !r) return startInPlace(r.error());
    } else if (j.Phase == "launch") {
      log(fmt::format("phase launch {} nonce={}", j.Target, j.Nonce));
      if (c.Launch) {
        // An answer left by an earlier run with this nonce must not confirm this one.
        ::unlink(HealthPath(c.State, j.Nonce).c_str());
        auto pid = StartDetached(j.Target, {"--update-health", j.Nonce});
        if (!pid) {
          toRollback(pid.error());
          continue;
        }
        launched = *pid;
      }
      j.Phase = "confirm";
      if (auto r = writeJournal(c.State, j); !r) return startInPlace(r.error());
    } else if (j.Phase == "confirm") {
      log(fmt::format("phase confirm wait health nonce={}", j.Nonce));
      if (c.Launch) {
        if (auto r = waitHealth(c.State, j.Nonce, j.Version, deadline, c.Now); !r) {
          toRollback(r.error());
          continue;
        }
      }
      j.Phase = "done";
      j.LastError.clear();
      if (auto r = writeJournal(c.State, j); !r) return startInPlace(r.error());
      ::unlink(ReadyPath(c.State).c_str());
      return {};
    } else if (j.Phase == "done") {
      return {};
    } else if (j.Phase == "rollback") {
      log(fmt::format("phase rollback: {}", j.LastError));
      // The new program holds the single-instance lock: while it runs, the
      // restored program would quit at once as a second copy.
      // A resumed run did not start it itself: it is found by its file.
      std::vector<pid_t> newOnes = launched > 0 ? std::vector<pid_t>{launched} : runningFrom(j.Target);
      for (pid_t pid : newOnes) {
        bool gone = StopProcess(pid, c.StopGrace);
        log(fmt::format("stop pid={} gone={}", pid, gone));
      }
      if (exists(j.Backup)) (void)replaceFile(j.Backup, j.Target);
      launched = 0;  // stopped above
      if (auto r = writeJournal(c.State, j); !r) return startInPlace(r.error());
      if (c.Launch && !j.Target.empty()) (void)StartDetached(j.Target, {});
      if (j.LastError.empty()) return radio::Fail("rollback");
      return radio::Failf("rollback: {}", j.LastError);
    } else {
      return radio::Failf("fase desconhecida {}", j.Phase);
    }
  }
}

Result<> RunUpdater(std::string root, const std::string& jobName) {
  if (root.empty()) {
    root = selfDir();
    if (root.empty()) return radio::Fail("updater: cannot find its own folder");
  }
  const std::string state = root + "/state";
  WriteUpdaterLog(root, {}, "updater process start");
  std::string path;
  if (jobName.empty() || jobName == "ready") {
    path = ReadyPath(state);
  } else if (jobName.front() == '/') {
    path = jobName;
  } else {
    path = UpdatesDir(state) + "/" + jobName + ".json";
  }
  auto job = ReadJob(path);
  if (!job) {
    WriteUpdaterLog(root, {}, fmt::format("job: {}", job.error().Text()));
    // The program quit for this update; without a job it is started again.
    std::string prog = root + "/" + kProgramName;
    if (!liveUpdaterHolds(LockPath(state)) && exists(prog) && runningFrom(prog).empty()) (void)StartDetached(prog, {});
    return radio::Fail(job.error().Wrap("job"));
  }
  const std::vector<std::string> names{job->Version, job->PreviousVersion};
  UpdaterLogf(root, names, "start version={} from={} seq={} staging={}", job->Version, job->PreviousVersion,
              job->ReleaseSequence, job->StagingPath);
  ApplyConfig cfg;
  cfg.Root = root;
  cfg.State = state;
  cfg.Job = *job;
  cfg.Launch = true;
  cfg.HealthTimeout = 120s;
  // The updater built for the tests may shorten the budget, so that a test
  // of a program that never answers does not wait two minutes for the
  // rollback.
  if (auto ms = radio::testSeamPositive("RADIO_TEST_HEALTH_TIMEOUT_MS")) cfg.HealthTimeout = std::chrono::milliseconds(*ms);
  auto r = Apply(cfg);
  if (!r) {
    UpdaterLogf(root, names, "fail: {}", r.error().Text());
    return r;
  }
  UpdaterLogf(root, names, "done version={}", job->Version);
  return {};
}

Result<UpdaterArgs> ParseUpdaterArgs(const std::vector<std::string>& args) {
  UpdaterArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--url" || a == "--path" || a == "--artifact" || a.starts_with("--url="))
      return radio::Fail("recusado: updater não aceita URL ou path de artefacto");
    if ((a == "--job" || a == "--root") && i + 1 < args.size()) {
      (a == "--job" ? out.Job : out.Root) = args[++i];
      continue;
    }
    if (a.starts_with("--")) return radio::Failf("flag desconhecida {}", a);
    return radio::Failf("argumento desconhecido {}", a);
  }
  return out;
}

}  // namespace update
