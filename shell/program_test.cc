// The real BrisvaneRadio executable: single instance, start-up, and a clean
// stop on SIGTERM. Runs on the display and sound server of the test
// services.

#include <set>

#include "shell/program_rig_test.h"
#include "storage/keys.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

using programtest::install;
using programtest::RadioWithItsServer;
using programtest::ProgramTest;
using programtest::running;

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
namespace fs = std::filesystem;

TEST_F(ProgramTest, StartsAndStopsCleanlyOnSigterm) {
  install a(dir / "a");
  running radio(a, {}, env);
  ASSERT_TRUE(radio.started());
  ASSERT_TRUE(eventually([&] { return a.bootLog().find("session uid=") != std::string::npos; })) << a.bootLog();
  radio.terminate();
  EXPECT_EQ(radio.wait(), 0) << a.stderrText();
  std::string log = a.bootLog();
  EXPECT_THAT(log, HasSubstr("start version=" + std::string(appVersion) + " pid="));
  EXPECT_THAT(log, HasSubstr("instance acquired"));
  EXPECT_THAT(log, HasSubstr("close: shutdown"));
  EXPECT_THAT(log, HasSubstr("close: gtk_main returned"));
  EXPECT_LT(log.find("close: gtk_main returned"), log.find("close: main returned"));
  expectClean(a);
  // radio.db was written back whole: it opens without repair.
  auto db = openRadioDB(a.root + "/state", exeMasterKey());
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_EQ(db->healed, "");
  db->db->Close();
}

TEST_F(ProgramTest, SecondLaunchShowsTheFirstAndExits) {
  install a(dir / "a"), b(dir / "b");
  running first(a, {}, env);
  ASSERT_TRUE(eventually([&] { return a.bootLog().find("instance acquired") != std::string::npos; }));
  running second(b, {}, env);
  EXPECT_EQ(second.wait(), 0) << b.stderrText();
  std::string log = b.bootLog();
  EXPECT_THAT(log, HasSubstr("start version="));
  EXPECT_THAT(log, HasSubstr("close: second instance lock still held, signaling show and exiting"));
  EXPECT_THAT(log, HasSubstr("close: second instance holds the lock"));
  EXPECT_THAT(log, HasSubstr("close: main returned"));
  EXPECT_THAT(log, Not(HasSubstr("instance acquired")));
  expectClean(b);
  first.terminate();
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(ProgramTest, UpdatedCopyWaitsForTheOldOneToQuit) {
  install a(dir / "a"), b(dir / "b");
  running old(a, {}, env);
  ASSERT_TRUE(eventually([&] { return a.bootLog().find("instance acquired") != std::string::npos; }));
  running next(b, {"--update-health", "n0nce"}, env);
  ASSERT_TRUE(eventually([&] { return b.bootLog().find("instance: waiting up to 1m30s for lock") != std::string::npos; }));
  EXPECT_THAT(b.bootLog(), Not(HasSubstr("instance acquired")));
  old.terminate();
  EXPECT_EQ(old.wait(), 0);
  ASSERT_TRUE(eventually([&] { return b.bootLog().find("instance acquired") != std::string::npos; })) << b.bootLog();
  // The new copy answered the updater's health check.
  EXPECT_THAT(b.bootLog(), HasSubstr("health ok nonce=n0nce version=" + std::string(appVersion)));
  next.terminate();
  EXPECT_EQ(next.wait(), 0) << b.stderrText();
  expectClean(b);
}

TEST_F(RadioWithItsServer, PlaysWhatTheServerSendsAndAgainWithoutTheServer) {
  install a(dir / "a");
  soundtest::recorder rec(dir / "monitor.raw");
  ASSERT_TRUE(rec.started()) << "parec did not start";
  running radio(a, {}, env);
  ASSERT_TRUE(radio.started());

  ASSERT_TRUE(server.WaitFor([](const json& records) {
    for (const auto& r : records)
      if (r.value("type", "") == "register") return true;
    return false;
  }, std::chrono::seconds(90))) << a.bootLog();
  std::string uid = server.Messages("register")[0].value("hardwareUUID", "");
  ASSERT_FALSE(uid.empty());
  serveProgramme(uid);

  // A second batch goes out only once the first is acknowledged, and it
  // carries the items played after the first three.
  ASSERT_TRUE(eventually([&] { return server.Messages("playback_logs").size() >= 2 && reportedPlays().size() >= 4; },
                         std::chrono::seconds(180)))
      << "plays reported: " << reportedPlays().size() << "\n" << a.bootLog();
  radio.terminate();
  ASSERT_EQ(radio.wait(), 0) << a.stderrText();
  rec.stop();

  std::string log = a.bootLog();
  EXPECT_THAT(log, HasSubstr("close: shutdown"));
  expectClean(a);

  // What was heard is what the engine chose, in its order.
  // (An item cut short by the stop may be reported last; it is left out.)
  std::vector<double> chosen;
  for (const auto& row : reportedPlays()) {
    ASSERT_TRUE(tones.contains(row.value("fileId", int64_t{0}))) << row.dump();
    if (row.value("completed", false)) chosen.push_back(tones.at(row["fileId"].get<int64_t>()).hz);
  }
  ASSERT_GE(chosen.size(), 3u);
  auto heard = heardTones(rec);
  ASSERT_GE(heard.size(), chosen.size());
  heard.resize(chosen.size());
  EXPECT_EQ(heard, chosen);
  // The cadence "MMC" put the spot on the air third.
  EXPECT_EQ(chosen[2], 1320);

  size_t playsBefore = 0;
  {
    auto db = openRadioDB(a.root + "/state", exeMasterKey());
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    EXPECT_EQ(db->healed, "");
    std::set<int64_t> unacked;
    for (const auto& row : db->db->Queues().ListUnackedPlayLogs()) unacked.insert(row.ID);
    // Every row of the first batch was acknowledged before the second went.
    json batches = server.Messages("playback_logs");
    for (const auto& row : batches[0]["logs"])
      EXPECT_FALSE(unacked.contains(row["id"].get<int64_t>())) << row.dump();
    playsBefore = db->db->Queues().ListPlayLogs().size();
    db->db->Close();
  }

  // Again, with the server gone: the stored programme and media play.
  server.Stop();
  soundtest::recorder again(dir / "monitor-again.raw");
  ASSERT_TRUE(again.started());
  running second(a, {}, env);
  ASSERT_TRUE(eventually([&] { return heardTones(again).size() >= 2; }, std::chrono::seconds(120)))
      << a.bootLog();
  second.terminate();
  ASSERT_EQ(second.wait(), 0) << a.stderrText();
  again.stop();
  EXPECT_THAT(a.bootLog(), HasSubstr("program=true"));
  expectClean(a);
  auto db = openRadioDB(a.root + "/state", exeMasterKey());
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_EQ(db->healed, "");
  EXPECT_GT(db->db->Queues().ListPlayLogs().size(), playsBefore);
  db->db->Close();
}

}  // namespace
}  // namespace radio
