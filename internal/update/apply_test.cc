#include "internal/update/apply.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/update/files.h"
#include "internal/update/process.h"
#include "internal/update/test_support.h"
#include "testing/tempdir.h"
#include "testing/eventually.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using radio::eventually;
using radio::testing::TempDir;
using ::testing::HasSubstr;

std::string get(const std::string& path) { return radio::ReadFile(path).value_or(""); }
bool exists(const std::string& path) { return std::filesystem::exists(path); }

// A clock whose sleeps move it at once: budgets run out without waiting.
ApplyClock fakeClock() {
  auto now = std::make_shared<SteadyTime>(std::chrono::steady_clock::now());
  return {[now] { return *now; }, [now](std::chrono::milliseconds d) { *now += d; }};
}

// An install with stand-in programs: shell scripts that note each start in
// starts.log ("<pid> <version> <arguments>") and answer the health check
// with their version, another version or not at all.
class Install : public ::testing::Test {
protected:
  void TearDown() override {
    std::istringstream in(get(root_ / "starts.log"));
    std::string line;
    while (std::getline(in, line)) {
      pid_t pid = static_cast<pid_t>(std::stol(line));
      StopProcess(pid, 2s);
    }
  }

  std::string program(const std::string& version, const std::string& answer) {
    std::string s = "#!/bin/sh\necho \"$$ " + version + " $*\" >> starts.log\n";
    if (answer != "silent") {
      s += "if [ \"$1\" = --update-health ]; then\n  mkdir -p state/updates/health\n"
           "  printf '" + answer + "\\n' > \"state/updates/health/$2.tmp\"\n"
           "  mv \"state/updates/health/$2.tmp\" \"state/updates/health/$2\"\nfi\n";
    }
    s += "exec sleep 60\n";
    return s;
  }
  void writeExe(const std::string& path, const std::string& text) {
    ASSERT_TRUE(radio::MakeDirs(ParentDir(path)));
    ASSERT_TRUE(radio::WriteFileAtomic(path, text, 0755));
  }
  // v1 installed, `version` staged; returns the job.
  Job stage(const std::string& version, const std::string& answer) {
    writeExe(target_, program("1.0.0", "1.0.0"));
    std::string staged = StagingDir(state_) + "/13-BrisvaneRadio";
    writeExe(staged, program(version, answer));
    auto h = FileSHA256(staged);
    Job j;
    j.Phase = "applying";
    j.ReleaseSequence = 13;
    j.Version = version;
    j.PreviousVersion = "1.0.0";
    j.ArtifactSHA256 = h->first;
    j.ArtifactSize = h->second;
    j.StagingPath = staged;
    j.TargetName = "BrisvaneRadio";
    j.HealthNonce = "nonce13";
    EXPECT_TRUE(WriteJob(ReadyPath(state_), j));
    return j;
  }
  ApplyConfig config(const Job& j) {
    ApplyConfig c;
    c.Root = root_.Path();
    c.State = state_;
    c.Job = j;
    c.HealthTimeout = 30s;
    c.StopGrace = 5s;
    return c;
  }
  std::vector<std::string> starts() {
    std::vector<std::string> out;
    std::istringstream in(get(root_ / "starts.log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  pid_t pidOf(const std::string& prefix) {
    std::istringstream in(get(root_ / "starts.log"));
    std::string line;
    while (std::getline(in, line))
      if (line.substr(line.find(' ') + 1).starts_with(prefix)) return static_cast<pid_t>(std::stol(line));
    return 0;
  }
  bool started(const std::string& line) {
    return eventually([&] {
      auto s = starts();
      return std::find(s.begin(), s.end(), line) != s.end();
    });
  }

  TempDir root_;
  std::string state_ = root_ / "state";
  std::string target_ = root_ / "BrisvaneRadio";
};

TEST_F(Install, HealthyUpdateIsPromotedAndConfirmed) {
  Job j = stage("2.0.0", "2.0.0");
  std::string v2 = get(j.StagingPath);
  ASSERT_TRUE(Apply(config(j)));
  EXPECT_EQ(get(target_), v2);
  EXPECT_THAT(get(BackupDir(state_) + "/BrisvaneRadio"), HasSubstr(" 1.0.0 "));
  EXPECT_FALSE(exists(ReadyPath(state_)));
  auto jr = readJournal(state_);
  ASSERT_TRUE(jr);
  EXPECT_EQ(jr->Phase, "done");
  EXPECT_EQ(jr->LastError, "");
  EXPECT_EQ(jr->Nonce, "nonce13");
  EXPECT_FALSE(exists(LockPath(state_)));
  EXPECT_EQ(starts(), std::vector<std::string>{"2.0.0 --update-health nonce13"});
  EXPECT_THAT(get(root_ / "logs/2.0.0/updater.log"), HasSubstr("phase confirm wait health nonce=nonce13"));
}

TEST_F(Install, WrongHealthVersionStopsTheNewProgramAndRestoresTheOld) {
  Job j = stage("3.0.0", "9.9.9");
  std::string v1 = get(target_);
  auto r = Apply(config(j));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "rollback: health versão \"9.9.9\" != \"3.0.0\"");
  pid_t v3 = pidOf("3.0.0");
  ASSERT_GT(v3, 0);
  EXPECT_FALSE(processAlive(v3));
  EXPECT_EQ(get(target_), v1);
  EXPECT_TRUE(started("1.0.0 "));
  auto jr = readJournal(state_);
  ASSERT_TRUE(jr);
  EXPECT_EQ(jr->Phase, "rollback");
  EXPECT_EQ(jr->LastError, "health versão \"9.9.9\" != \"3.0.0\"");
  EXPECT_EQ(get(ReadyPath(state_)).empty(), false) << "the job file stays for the radio to see";
}

TEST_F(Install, SilentProgramRollsBackAfterTheBudgetAndAnOldAnswerDoesNotCount) {
  Job j = stage("2.0.0", "silent");
  // Left by an earlier run with the same nonce.
  ASSERT_TRUE(WriteHealth(state_, j.HealthNonce, "2.0.0"));
  ApplyConfig c = config(j);
  c.Now = fakeClock();
  auto r = Apply(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "rollback: health timeout");
  EXPECT_THAT(get(target_), HasSubstr(" 1.0.0 "));
  EXPECT_TRUE(started("1.0.0 "));
  pid_t v2 = pidOf("2.0.0");
  if (v2 > 0) {
    EXPECT_FALSE(processAlive(v2));
  }
}

TEST_F(Install, EmptyHealthFileKeepsTheWaitGoing) {
  ASSERT_TRUE(radio::MakeDirs(ParentDir(HealthPath(state_, "n"))));
  ASSERT_TRUE(radio::WriteFileAtomic(HealthPath(state_, "n"), "", 0600));
  auto clock = ApplyClock::Wall();
  int sleeps = 0;
  clock.Sleep = [&](std::chrono::milliseconds) {
    if (++sleeps == 3) {
      ASSERT_TRUE(WriteHealth(state_, "n", "2.0.0"));
    }
  };
  EXPECT_TRUE(waitHealth(state_, "n", "2.0.0", std::chrono::steady_clock::now() + 30s, clock));
  EXPECT_EQ(sleeps, 3);
}

TEST_F(Install, FailuresBeforeThePromoteRestartTheInstalledProgram) {
  Job j = stage("2.0.0", "2.0.0");
  std::string v1 = get(target_);
  Job incomplete = j;
  incomplete.StagingPath.clear();
  auto r = Apply(config(incomplete));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "job incompleto");
  EXPECT_FALSE(exists(LockPath(state_)));
  EXPECT_TRUE(started("1.0.0 "));

  Job tampered = j;
  tampered.ArtifactSHA256 = std::string(64, 'a');
  tampered.ArtifactSize = 0;
  r = Apply(config(tampered));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "re-hash staging: sha256 não bate");
  EXPECT_EQ(get(target_), v1);
  EXPECT_FALSE(exists(JournalPath(state_)));
}

TEST_F(Install, NoRestartWhileALiveUpdaterHoldsTheLock) {
  Job j = stage("2.0.0", "2.0.0");
  ASSERT_TRUE(radio::WriteFileAtomic(LockPath(state_), std::to_string(::getpid()), 0600));
  auto r = Apply(config(j));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), ::testing::StartsWith("apply.lock: "));
  Job incomplete = j;
  incomplete.ArtifactSHA256.clear();
  EXPECT_FALSE(Apply(config(incomplete)));
  EXPECT_TRUE(exists(LockPath(state_))) << "another updater's lock is left alone";
  EXPECT_TRUE(starts().empty());
}

TEST_F(Install, RefusesProtectedNamesAndLinks) {
  Job j = stage("2.0.0", "2.0.0");
  Job protectedTarget = j;
  protectedTarget.TargetName = "Radio.db";
  auto r = Apply(config(protectedTarget));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "artefacto pisa identity/state");

  std::filesystem::rename(target_, root_ / "real");
  std::filesystem::create_symlink(root_ / "real", target_);
  ApplyConfig c = config(j);
  c.Launch = false;
  r = Apply(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "symlink recusado: " + target_);
  EXPECT_TRUE(std::filesystem::is_symlink(target_));
}

TEST_F(Install, InterruptedRunResumesAtItsJournalPhase) {
  Job j = stage("2.0.0", "2.0.0");
  // A run that promoted and stopped before the launch; its copy of the
  // staged file is still there and valid.
  ASSERT_TRUE(copyFile(target_, BackupDir(state_) + "/BrisvaneRadio"));
  ASSERT_TRUE(copyFile(j.StagingPath, target_));
  Journal old{"launch", "2.0.0", "1.0.0", j.ArtifactSHA256, j.StagingPath, BackupDir(state_) + "/BrisvaneRadio",
              target_, "journalnonce", ""};
  ASSERT_TRUE(writeJournal(state_, old));
  ASSERT_TRUE(Apply(config(j)));
  EXPECT_EQ(starts(), std::vector<std::string>{"2.0.0 --update-health journalnonce"});
  EXPECT_EQ(readJournal(state_)->Phase, "done");

  // A finished journal is not resumed: a new run starts from the backup.
  EXPECT_EQ(readJournal(state_)->Nonce, "journalnonce");
}

TEST_F(Install, TargetStillRunningIsWaitedFor) {
  // The old program still quitting: its executable is the target file.
  ASSERT_TRUE(copyFile("/bin/sleep", target_));
  auto pid = StartDetached(target_, {"60"});
  ASSERT_TRUE(pid);
  auto r = waitWritable(target_, std::chrono::steady_clock::now() + 2s, fakeClock());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "destino ainda bloqueado");
  ASSERT_TRUE(StopProcess(*pid, 2s));
  EXPECT_TRUE(waitWritable(target_, std::chrono::steady_clock::now() + 2s, fakeClock()));
}

TEST_F(Install, ResumedConfirmThatFailsStopsTheRunningNewProgram) {
  writeExe(target_, program("1.0.0", "1.0.0"));
  ASSERT_TRUE(copyFile(target_, BackupDir(state_) + "/BrisvaneRadio"));
  // The previous run promoted and launched this one, then died.
  ASSERT_TRUE(copyFile("/bin/sleep", target_));
  std::string staged = StagingDir(state_) + "/13-BrisvaneRadio";
  ASSERT_TRUE(copyFile("/bin/sleep", staged));
  auto pid = StartDetached(target_, {"60"});
  ASSERT_TRUE(pid);
  Job j;
  j.Version = "2.0.0";
  j.PreviousVersion = "1.0.0";
  j.ArtifactSHA256 = FileSHA256(staged)->first;
  j.StagingPath = staged;
  j.TargetName = "BrisvaneRadio";
  ASSERT_TRUE(writeJournal(state_, Journal{"confirm", "2.0.0", "1.0.0", j.ArtifactSHA256, staged,
                                           BackupDir(state_) + "/BrisvaneRadio", target_, "n", ""}));
  ApplyConfig c = config(j);
  c.Now = fakeClock();
  auto r = Apply(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "rollback: health timeout");
  EXPECT_FALSE(processAlive(*pid));
  EXPECT_TRUE(started("1.0.0 "));
}

TEST(Lock, StaleLocksAreTakenOverAndLiveOnesRefused) {
  TempDir dir;
  std::string lock = dir / "updates/apply.lock";
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  struct Case {
    std::string name, content;
    bool old, stale;
  } cases[] = {
      {"ended process", std::to_string(child), false, true},
      {"zero", "0", false, true},
      {"text", "abc", false, true},
      {"live but old", std::to_string(::getpid()), true, true},
      {"live and fresh", std::to_string(::getpid()), false, false},
      {"live with a line feed", std::to_string(::getpid()) + "\n", false, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(radio::MakeDirs(dir / "updates"));
    ASSERT_TRUE(radio::WriteFileAtomic(lock, c.content, 0600));
    if (c.old) {
      struct timespec times[2] = {{::time(nullptr) - 601, 0}, {::time(nullptr) - 601, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    }
    EXPECT_EQ(staleLock(lock), c.stale) << c.name;
    auto release = acquireLock(lock);
    EXPECT_EQ(bool(release), c.stale) << c.name;
    if (release) {
      EXPECT_EQ(get(lock), std::to_string(::getpid()));
      (*release)();
      EXPECT_FALSE(exists(lock));
    } else {
      EXPECT_THAT(release.error().Text(), ::testing::StartsWith("apply.lock: "));
    }
  }
}

TEST(UpdaterArgs, ParsesAndRefuses) {
  struct Case {
    std::vector<std::string> args;
    std::string root, job, error;
  } cases[] = {
      {{}, "", "ready", ""},
      {{"--job", "a", "--root", "/r", "--job", "b"}, "/r", "b", ""},
      {{"--job"}, "", "", "flag desconhecida --job"},
      {{"--root"}, "", "", "flag desconhecida --root"},
      {{"--url=https://x"}, "", "", "recusado: updater não aceita URL ou path de artefacto"},
      {{"--path", "x"}, "", "", "recusado: updater não aceita URL ou path de artefacto"},
      {{"--artifact"}, "", "", "recusado: updater não aceita URL ou path de artefacto"},
      {{"--verbose"}, "", "", "flag desconhecida --verbose"},
      {{"word"}, "", "", "argumento desconhecido word"},
  };
  for (const auto& c : cases) {
    auto r = ParseUpdaterArgs(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Root, c.root);
    EXPECT_EQ(r->Job, c.job);
  }
}

TEST(UpdaterProgram, RefusalsEndWithStatusOne) {
  TempDir dir;
  for (const std::string args : {"--url=https://x", "--job", "word"}) {
    int rc = std::system((std::string(UPDATER_BIN) + " " + args + " 2>" + test::Quote(dir / "err")).c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 1) << args;
    EXPECT_THAT(get(dir / "err"), ::testing::MatchesRegex("[0-9/]+ [0-9:]+ .+\n")) << args;
  }
}

TEST_F(Install, UpdaterProgramAppliesTheReadyJob) {
  Job j = stage("2.0.0", "2.0.0");
  std::string v2 = get(j.StagingPath);
  // The job read from a named file under updates/.
  ASSERT_TRUE(WriteJob(UpdatesDir(state_) + "/other.json", j));
  std::filesystem::remove(ReadyPath(state_));
  std::string cmd = std::string(UPDATER_BIN) + " --root " + test::Quote(root_.Path()) + " --job other 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
  EXPECT_EQ(get(target_), v2);
  EXPECT_EQ(starts(), std::vector<std::string>{"2.0.0 --update-health nonce13"});
  EXPECT_THAT(get(root_ / "logs/updater.log"), HasSubstr("done version=2.0.0"));
}

TEST_F(Install, UpdaterWithoutAJobStartsTheProgramAgain) {
  stage("2.0.0", "2.0.0");
  std::filesystem::remove(ReadyPath(state_));
  std::string cmd = std::string(UPDATER_BIN) + " --root " + test::Quote(root_.Path()) + " 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
  EXPECT_TRUE(started("1.0.0 "));
  EXPECT_THAT(get(root_ / "logs/updater.log"), HasSubstr("job: "));
}

// A journal that can no longer be written (a full disk) after the program
// file was touched ends the run, but the program that stands at the target
// is started: the shop is never left without one. The journal's sibling is
// a folder, so every write of it fails.
TEST_F(Install, UpdaterWhoseJournalFailsStartsTheProgramInPlace) {
  struct Case {
    std::string name, phase, program, want;
  } cases[] = {
      // Resumed before its promote: the new program is put in place, then
      // the launch cannot be recorded.
      {"after the promote", "promote", "2.0.0", "2.0.0 "},
      // Resumed waiting for a health answer that never comes: the old
      // program is put back, then the rollback cannot be recorded.
      {"during a rollback", "confirm", "2.0.0", "1.0.0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "state");
    Job j = stage("2.0.0", "silent");
    ASSERT_TRUE(copyFile(target_, BackupDir(state_) + "/BrisvaneRadio"));
    if (c.phase == "confirm") {
      ASSERT_TRUE(copyFile(j.StagingPath, target_));
    }
    ASSERT_TRUE(writeJournal(state_, Journal{c.phase, "2.0.0", "1.0.0", j.ArtifactSHA256, j.StagingPath,
                                             BackupDir(state_) + "/BrisvaneRadio", target_, "n", ""}));
    std::filesystem::create_directory(JournalPath(state_) + ".tmp");
    std::string cmd = "RADIO_TEST_HEALTH_TIMEOUT_MS=300 " + std::string(UPDATER_BIN) + " --root " +
                      test::Quote(root_.Path()) + " 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
    EXPECT_TRUE(started(c.want)) << ::testing::PrintToString(starts());
    EXPECT_THAT(get(root_ / "logs/updater.log"), HasSubstr("journal: create " + JournalPath(state_) + ".tmp"));
    TearDown();  // the programs it started, before the next case
    std::filesystem::remove(root_ / "starts.log");
  }
}

}  // namespace
}  // namespace update
