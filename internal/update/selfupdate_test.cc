#include "internal/update/selfupdate.h"

#include <filesystem>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/log_limit.h"
#include "internal/update/apply.h"
#include "internal/update/files.h"
#include "internal/update/process.h"
#include "internal/update/test_support.h"
#include "testing/tempdir.h"
#include "testing/eventually.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using radio::eventually;
using radio::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string get(const std::string& path) { return radio::ReadFile(path).value_or(""); }
bool exists(const std::string& path) { return std::filesystem::exists(path); }

class Controller : public ::testing::Test {
protected:
  void SetUp() override {
    key_ = test::MakeKey(keys_.Path(), "k");
    ASSERT_TRUE(radio::WriteFileAtomic(server_.Dir() + "/prog", program_, 0644));
    ASSERT_TRUE(radio::WriteFileAtomic(server_.Dir() + "/updater", updater_, 0755));
  }

  std::unique_ptr<SelfUpdate> make() {
    SelfUpdateHooks h;
    h.SaveJob = [this](const Job& j) -> radio::Result<> {
      std::lock_guard lock(mu_);
      row_ = j;
      return {};
    };
    h.LoadJob = [this] {
      std::lock_guard lock(mu_);
      return row_;
    };
    h.Trace = [this](std::string_view name, const json& fields) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(name) + " " + GoMap(fields));
    };
    h.Relay = [this] { return relay_; };
    auto s = NewSelfUpdate(root_.Path(), state_, "1.0.0", h, NewCurlClient({60s, server_.CAFile()}));
    s->SetOfferKeys({key_.pub});
    return s;
  }
  json offer(int64_t seq, const std::string& version, const std::string& hash) {
    return json{{"version", version},
                {"releaseSequence", seq},
                {"os", kOS},
                {"arch", kArch},
                {"packageKind", PackageKind},
                {"artifactUrl", server_.URL("/blob/prog")},
                {"artifactSize", static_cast<int64_t>(program_.size())},
                {"artifactSha256", hash},
                {"channel", "default"}};
  }
  std::string signedMsg(json o) {
    o["signature"] = json{{"v", 1}, {"sig", test::Sign(keys_.Path(), key_, o.dump())}};
    return o.dump();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::optional<Job> row() {
    std::lock_guard lock(mu_);
    return row_;
  }
  std::string sha(const std::string& data) {
    EXPECT_TRUE(radio::WriteFileAtomic(keys_ / "h", data, 0644));
    return FileSHA256(keys_ / "h")->first;
  }

  TempDir root_, keys_, serverDir_;
  std::string state_ = root_ / "state";
  test::ReleaseServer server_{serverDir_.Path()};
  test::SigningKey key_;
  std::string program_ = "#!/bin/sh\n# program 2.0.0\n";
  std::string updater_ = "#!/bin/sh\necho \"$@\" > updater-args\n";
  std::string relay_ = "relay.example:443";
  std::mutex mu_;
  std::optional<Job> row_;
  std::vector<std::string> events_;
};

// A ready job whose updater file is missing is tried every second for as
// long as it lasts: the updater log gets a few lines, then one per ten
// minutes with the count of those left out.
TEST_F(Controller, AHandOffWithoutItsUpdaterKeepsItsLogShort) {
  Job j;
  j.Phase = "ready";
  j.Version = "2.0.0";
  j.PreviousVersion = "1.0.0";
  j.ReleaseSequence = 9;
  j.StagingPath = StagingDir(state_) + "/9-BrisvaneRadio";
  ASSERT_TRUE(WriteJob(ReadyPath(state_), j));
  auto s = make();
  ASSERT_TRUE(s->Ready());
  auto now = std::chrono::steady_clock::time_point{};
  radio::SetLogClockForTest([&now] { return now; });
  for (int sec = 0; sec <= 600; ++sec) {
    EXPECT_FALSE(s->TryHandoff());
    now += 1s;
  }
  radio::SetLogClockForTest(nullptr);
  std::string log = get(root_ / "logs/updater.log");
  size_t lines = 0;
  for (size_t p = 0; (p = log.find("handoff skip", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 6u) << log;
  EXPECT_THAT(log, HasSubstr("handoff skip: updater ausente path=" + UpdaterPath(root_.Path()) +
                             " (and 595 more like this left out)\n"));
  EXPECT_EQ(get(root_ / "logs/2.0.0/updater.log"), log);
}

TEST_F(Controller, SignedOfferIsStagedAndHandedOver) {
  auto s = make();
  s->HandleOffer(radio::Context::Background(), signedMsg(offer(5, "2.0.0", sha(program_))));
  s->WaitIdle();
  std::string staged = StagingDir(state_) + "/5-BrisvaneRadio";
  EXPECT_THAT(events(), ElementsAre("update.offer map[available:true reason: sequence:5 version:2.0.0]",
                                    "update.ready map[path:" + staged + " sequence:5 version:2.0.0]"));
  EXPECT_EQ(get(staged), program_);
  auto file = ReadJob(ReadyPath(state_));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Phase, "ready");
  EXPECT_EQ(file->PreviousVersion, "1.0.0");
  EXPECT_EQ(file->HighestAccepted, 5);
  EXPECT_EQ(row()->Phase, "ready");
  EXPECT_TRUE(s->Ready());
  EXPECT_EQ(s->UI(), std::make_pair(std::string("ready"), std::string("2.0.0")));

  // No updater yet: the hand-off waits and says why.
  EXPECT_FALSE(s->TryHandoff());
  EXPECT_EQ(events().back(), "update.handoff_skip map[error:updater ausente path:" + UpdaterPath(root_.Path()) + "]");

  ASSERT_TRUE(radio::WriteFileAtomic(UpdaterPath(root_.Path()), updater_, 0755));
  // The quit runs on a thread nobody joins, so it owns what it touches.
  auto quit = std::make_shared<std::promise<void>>();
  auto quitDone = quit->get_future();
  s->SetQuit([quit] { quit->set_value(); });
  ASSERT_TRUE(s->TryHandoff());
  EXPECT_EQ(quitDone.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(ReadJob(ReadyPath(state_))->Phase, "applying");
  EXPECT_EQ(row()->Phase, "applying");
  EXPECT_FALSE(s->Ready());
  EXPECT_FALSE(s->TryHandoff()) << "only one hand-off per ready job";
  ASSERT_TRUE(eventually([&] { return exists(root_ / "updater-args"); }));
  EXPECT_TRUE(eventually([&] { return get(root_ / "updater-args") == "--job ready --root " + root_.Path() + "\n"; }));
}

TEST_F(Controller, UnsignedOfferThroughARelayFetchesNothing) {
  auto s = make();
  json o = offer(5, "2.0.0", sha(program_));
  o["updaterUrl"] = server_.URL("/blob/updater");
  o["updaterSha256"] = sha(updater_);
  s->HandleOffer(radio::Context::Background(), o.dump());
  s->WaitIdle();
  EXPECT_THAT(events(), ElementsAre("update.offer map[available:true reason:bad-signature sequence:5 version:2.0.0]"));
  EXPECT_EQ(server_.Requests(), "");
  EXPECT_FALSE(exists(UpdaterPath(root_.Path())));

  // Directly over a link nobody verified, an unsigned offer is refused too.
  relay_.clear();
  s->HandleOffer(radio::Context::Background(), o.dump());
  s->WaitIdle();
  EXPECT_THAT(events().back(), HasSubstr("reason:bad-signature"));
  EXPECT_EQ(server_.Requests(), "");
}

TEST_F(Controller, WrongHashLeavesNothingStaged) {
  auto s = make();
  s->HandleOffer(radio::Context::Background(), signedMsg(offer(5, "2.0.0", std::string(64, 'a'))));
  s->WaitIdle();
  EXPECT_EQ(events().back(), "update.verify_fail map[error:sha256 não bate]");
  EXPECT_FALSE(exists(StagingDir(state_) + "/5-BrisvaneRadio"));
  EXPECT_FALSE(exists(ReadyPath(state_)));
  EXPECT_EQ(row()->Phase, "downloading");
  EXPECT_EQ(row()->LastError, "sha256 não bate");
  EXPECT_FALSE(s->Ready());
  EXPECT_EQ(s->UI(), std::make_pair(std::string(""), std::string(""))) << "the memory job is unchanged";
}

TEST_F(Controller, OffersArrivingDuringADownloadAreDropped) {
  auto s = make();
  json first = offer(5, "2.0.0", sha(program_));
  first["artifactUrl"] = server_.URL("/hold/prog");
  s->HandleOffer(radio::Context::Background(), signedMsg(first));
  ASSERT_TRUE(eventually([&] { return server_.Requests().find("/hold/prog") != std::string::npos; }));
  json second = offer(6, "2.1.0", sha(program_));
  s->HandleOffer(radio::Context::Background(), signedMsg(second));
  ASSERT_TRUE(radio::WriteFileAtomic(server_.Dir() + "/release", "", 0644));
  s->WaitIdle();
  EXPECT_THAT(events(), ElementsAre(HasSubstr("sequence:5"), HasSubstr("sequence:6"), HasSubstr("update.ready")));
  EXPECT_EQ(server_.Requests(), "/hold/prog\n");
  EXPECT_EQ(s->CurrentJob().ReleaseSequence, 5);
}

TEST_F(Controller, StoppingTheRunEndsADownloadInFlight) {
  auto s = make();
  json o = offer(5, "2.0.0", sha(program_));
  o["artifactUrl"] = server_.URL("/hold/prog");
  auto [ctx, cancel] = radio::WithCancel(radio::Context::Background());
  s->HandleOffer(ctx, signedMsg(o));
  ASSERT_TRUE(eventually([&] { return server_.Requests().find("/hold/prog") != std::string::npos; }));
  cancel();
  s->WaitIdle();
  EXPECT_THAT(events().back(), HasSubstr("update.download_fail"));
  EXPECT_FALSE(exists(StagingDir(state_) + "/5-BrisvaneRadio.part"));
  EXPECT_EQ(row()->Phase, "downloading");
}

TEST_F(Controller, SideInstallsOnlyFromOffersAsNewAsTheAcceptedOne) {
  Job old;
  old.Phase = "applying";
  old.Version = "3.0.0";
  old.ReleaseSequence = 9;
  old.HighestAccepted = 9;
  row_ = old;
  // Direct and signed: only the sequence rule stands between a replayed
  // offer and its side installs.
  relay_.clear();
  auto s = make();
  json replay = offer(8, "", "");
  replay["updaterUrl"] = server_.URL("/blob/updater");
  replay["updaterSha256"] = sha(updater_);
  s->HandleOffer(radio::Context::Background(), signedMsg(replay));
  s->WaitIdle();
  EXPECT_FALSE(exists(UpdaterPath(root_.Path())));

  json current = replay;
  current["releaseSequence"] = 9;
  s->HandleOffer(radio::Context::Background(), signedMsg(current));
  s->WaitIdle();
  EXPECT_EQ(get(UpdaterPath(root_.Path())), updater_);
  EXPECT_THAT(events(), ElementsAre(HasSubstr("reason:no-artifact sequence:8"), HasSubstr("reason:no-artifact sequence:9"),
                                    "update.updater_ok map[sha256:" + sha(updater_) + "]"));
}

TEST_F(Controller, StartTurnsTheJobOfTheRunningVersionIntoDone) {
  Job j;
  j.Phase = "applying";
  j.Version = "1.0.0";
  j.ReleaseSequence = 4;
  j.StagingPath = "/x";
  row_ = j;
  {
    auto s = make();
    EXPECT_EQ(row()->Phase, "done");
    EXPECT_EQ(s->UI(), std::make_pair(std::string(""), std::string("1.0.0")));
  }
  // After a rollback the job names a newer version and stays spent; the row
  // records the rollback and its reason from the updater's journal, and
  // nothing claims the update is still being applied.
  j.Version = "2.0.0";
  j.ArtifactSHA256 = sha(program_);
  row_ = j;
  ASSERT_TRUE(writeJournal(state_, Journal{.Phase = "rollback", .Version = "2.0.0", .PreviousVersion = "1.0.0",
                                           .SHA256 = j.ArtifactSHA256, .LastError = "health timeout"}));
  auto s = make();
  EXPECT_EQ(row()->Phase, "rollback");
  EXPECT_EQ(row()->LastError, "health timeout");
  EXPECT_FALSE(s->Ready());
  EXPECT_EQ(s->UI(), std::make_pair(std::string("rollback"), std::string("2.0.0")));
  s->HandleOffer(radio::Context::Background(), signedMsg(offer(4, "2.0.0", sha(program_))));
  s->WaitIdle();
  EXPECT_THAT(events().front(), HasSubstr("reason:old-sequence"));
  EXPECT_FALSE(exists(StagingDir(state_)));

  // A job file that says "ready" wins over the row.
  j.Phase = "ready";
  j.Version = "2.5.0";
  ASSERT_TRUE(WriteJob(ReadyPath(state_), j));
  EXPECT_TRUE(make()->Ready());
}

// "applying" is shown only while the updater can still be at work: the
// hand-off is recent and the updater's journal for this job has not ended.
TEST_F(Controller, ApplyingIsShownOnlyWhileTheUpdaterCanStillRun) {
  Job j;
  j.Phase = "applying";
  j.Version = "2.0.0";
  j.ReleaseSequence = 4;
  j.ArtifactSHA256 = std::string(64, 'a');
  j.StagingPath = "/x";
  struct Case {
    const char* name;
    std::optional<std::string> journal;  // its phase, for this job
    bool otherJob;                       // the journal is of an older update
    int handoffMinutesAgo;               // -1: no job file
    std::string want;
  } cases[] = {
      {"just handed over", std::nullopt, false, 0, "applying"},
      {"updater waiting for the health answer", "confirm", false, 1, "applying"},
      {"an older update's journal", "rollback", true, 1, "applying"},
      {"updater done", "done", false, 1, ""},
      {"hand-off long ago, updater never wrote", std::nullopt, false, 11, ""},
      {"no job file", std::nullopt, false, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(UpdatesDir(state_));
    row_ = j;
    if (c.journal) {
      Journal jr{.Phase = *c.journal, .Version = c.otherJob ? "1.5.0" : "2.0.0", .SHA256 = j.ArtifactSHA256};
      ASSERT_TRUE(writeJournal(state_, jr));
    }
    if (c.handoffMinutesAgo >= 0) {
      ASSERT_TRUE(WriteJob(ReadyPath(state_), j));
      auto when = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(c.handoffMinutesAgo);
      std::filesystem::last_write_time(ReadyPath(state_), when);
    }
    auto s = make();
    EXPECT_EQ(s->UI(), std::make_pair(c.want, std::string("2.0.0")));
    EXPECT_FALSE(s->Ready());
    EXPECT_EQ(row()->Phase, "applying") << "only a rollback changes the row";
  }
}

// A download the last run left unfinished shows nothing after a restart,
// and the same release is fetched again when it is offered; while the offer
// task fetches it, and only then, the phase is "downloading".
TEST_F(Controller, AnAbandonedDownloadIsRetriedByTheSameOffer) {
  Job j;
  j.Phase = "downloading";
  j.Version = "2.0.0";
  j.ReleaseSequence = 5;
  j.HighestAccepted = 5;
  row_ = j;
  auto s = make();
  EXPECT_EQ(s->UI(), std::make_pair(std::string(""), std::string("2.0.0")));

  // Anything older than the abandoned release stays refused.
  s->HandleOffer(radio::Context::Background(), signedMsg(offer(4, "1.9.0", sha(program_))));
  s->WaitIdle();
  EXPECT_THAT(events().back(), HasSubstr("reason:old-sequence sequence:4"));

  json again = offer(5, "2.0.0", sha(program_));
  again["artifactUrl"] = server_.URL("/hold/prog");
  s->HandleOffer(radio::Context::Background(), signedMsg(again));
  ASSERT_TRUE(eventually([&] { return server_.Requests().find("/hold/prog") != std::string::npos; }));
  EXPECT_EQ(s->UI(), std::make_pair(std::string("downloading"), std::string("2.0.0")));
  ASSERT_TRUE(radio::WriteFileAtomic(server_.Dir() + "/release", "", 0644));
  s->WaitIdle();
  EXPECT_THAT(events(), ElementsAre(HasSubstr("sequence:4"), HasSubstr("reason: sequence:5"), HasSubstr("update.ready")));
  EXPECT_TRUE(s->Ready());
  EXPECT_EQ(s->UI(), std::make_pair(std::string("ready"), std::string("2.0.0")));
}

TEST_F(Controller, WholeLoopWithTheRealUpdater) {
  // Stand-ins for the two versions of the program; the new one answers the
  // health check the way the program does.
  program_ =
      "#!/bin/sh\n# 2.0.0\necho \"$$ 2.0.0 $*\" >> starts.log\n"
      "[ \"$1\" = --update-health ] && mkdir -p state/updates/health && printf '2.0.0\\n' > state/updates/health/$2.tmp"
      " && mv state/updates/health/$2.tmp state/updates/health/$2\nexec sleep 60\n";
  ASSERT_TRUE(radio::WriteFileAtomic(server_.Dir() + "/prog", program_, 0644));
  const std::string v1 = "#!/bin/sh\necho \"$$ 1.0.0 $*\" >> starts.log\nexec sleep 60\n";
  ASSERT_TRUE(radio::WriteFileAtomic(root_ / "BrisvaneRadio", v1, 0755));
  ASSERT_TRUE(copyFile(UPDATER_BIN, UpdaterPath(root_.Path())));

  auto s = make();
  s->HandleOffer(radio::Context::Background(), signedMsg(offer(5, "2.0.0", sha(program_))));
  s->WaitIdle();
  ASSERT_TRUE(s->Ready());
  ASSERT_TRUE(s->TryHandoff());
  ASSERT_TRUE(eventually([&] {
    auto j = readJournal(state_);
    return j && (j->Phase == "done" || j->Phase == "rollback");
  })) << get(root_ / "logs/updater.log");
  auto j = readJournal(state_);
  EXPECT_EQ(j->Phase, "done") << j->LastError;
  EXPECT_EQ(get(root_ / "BrisvaneRadio"), program_);
  EXPECT_EQ(get(BackupDir(state_) + "/BrisvaneRadio"), v1);
  EXPECT_TRUE(eventually([&] { return !exists(ReadyPath(state_)); }));
  std::string starts = get(root_ / "starts.log");
  EXPECT_THAT(starts, HasSubstr(" 2.0.0 --update-health " + s->CurrentJob().HealthNonce));
  StopProcess(static_cast<pid_t>(std::stol(starts)), 2s);

  // The next start of the radio at 2.0.0 marks the job done.
  SelfUpdateHooks h;
  h.LoadJob = [this] { return row(); };
  h.SaveJob = [this](const Job& j) -> radio::Result<> {
    std::lock_guard lock(mu_);
    row_ = j;
    return {};
  };
  auto next = NewSelfUpdate(root_.Path(), state_, "2.0.0", h);
  EXPECT_EQ(next->UI(), std::make_pair(std::string(""), std::string("2.0.0")));
  EXPECT_EQ(row()->Phase, "done");
}

TEST(HealthAnswer, WrittenOnlyWithANonce) {
  TempDir dir;
  std::vector<std::string> lines;
  maybeWriteUpdateHealth({"--update-health"}, dir.Path(), "2.0.0", [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_FALSE(exists(dir / "updates/health"));
  maybeWriteUpdateHealth({"--update-health", "../../x"}, dir.Path(), "2.0.0");
  EXPECT_FALSE(exists(dir / "updates/health"));
  maybeWriteUpdateHealth({"--x", "--update-health", "abc"}, dir.Path(), "2.0.0",
                         [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(get(HealthPath(dir.Path(), "abc")), "2.0.0\n");
  EXPECT_THAT(lines, ElementsAre("health ok nonce=abc version=2.0.0"));
}

}  // namespace
}  // namespace update
