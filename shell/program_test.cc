// The real BrisvaneRadio executable: single instance, start-up, and a clean
// stop on SIGTERM. Runs on the display and sound server of the test
// services.

#include <algorithm>
#include <map>
#include <set>

#include "shell/program_rig_test.h"
#include "storage/keys.h"
#include "storage/radio_db.h"
#include "testing/flip_byte.h"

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

  ASSERT_TRUE(serveWhenRegistered()) << a.bootLog();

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


// radio.db damaged at rest while the server is away: the radio heals it from
// the image it held before its last write-back, plays the programme it had,
// and the plays it had not reported reach the server when it returns, under
// ids the server has not seen for other plays.
TEST_F(RadioWithItsServer, HealsADamagedDatabaseAndReportsWhatItHadNotReported) {
  install a(dir / "a");
  const std::string state = a.root + "/state";
  auto unreported = [&] {
    std::set<int64_t> ids;
    auto db = openRadioDB(state, exeMasterKey());
    EXPECT_TRUE(db.has_value()) << db.error().Text();
    if (!db) return ids;
    for (const auto& row : db->db->Queues().ListUnackedPlayLogs()) ids.insert(row.ID);
    db->db->Close();
    return ids;
  };

  // The radio plays and reports; then the server goes away mid-programme.
  {
    soundtest::recorder rec(dir / "monitor-1.raw");
    ASSERT_TRUE(rec.started()) << "parec did not start";
    running radio(a, {}, env);
    ASSERT_TRUE(radio.started());
    ASSERT_TRUE(serveWhenRegistered()) << a.bootLog();
    ASSERT_TRUE(eventually([&] { return !reportedPlays().empty(); }, std::chrono::seconds(120))) << a.bootLog();
    ASSERT_TRUE(server.Script({{"refuse", true}}));
    ASSERT_TRUE(server.Fault({{"name", "reset"}}));
    size_t heardBefore = heardTones(rec).size();
    ASSERT_TRUE(eventually([&] { return heardTones(rec).size() >= heardBefore + 3; }, std::chrono::seconds(120)))
        << a.bootLog();
    radio.terminate();
    ASSERT_EQ(radio.wait(), 0) << a.stderrText();
    rec.stop();
    expectClean(a);
  }
  std::map<int64_t, json> reported;
  for (const auto& row : reportedPlays()) reported[row["id"].get<int64_t>()] = row;
  std::set<int64_t> waiting = unreported();
  ASSERT_GE(waiting.size(), 2u);

  // Damaged at rest, and started with no server to answer.
  ASSERT_TRUE(testing::FlipByte(state + "/radio.db", 64));
  {
    soundtest::recorder rec(dir / "monitor-2.raw");
    ASSERT_TRUE(rec.started());
    std::map<std::string, std::string> away = env;
    away["QVRADIO_WS_URL"] = "ws://127.0.0.1:1/";
    running radio(a, {}, away);
    ASSERT_TRUE(eventually([&] { return heardTones(rec).size() >= 2; }, std::chrono::seconds(120))) << a.bootLog();
    radio.terminate();
    ASSERT_EQ(radio.wait(), 0) << a.stderrText();
    rec.stop();
    expectClean(a);
  }
  EXPECT_THAT(a.stderrText(), HasSubstr("radio db: healed-previous"));
  std::set<int64_t> nowWaiting = unreported();
  for (int64_t id : waiting) EXPECT_TRUE(nowWaiting.contains(id)) << "play " << id << " lost in the heal";
  ASSERT_GT(nowWaiting.size(), waiting.size()) << "nothing played after the heal";

  // The server returns: everything waiting reaches it, and no id it holds
  // names another play.
  ASSERT_TRUE(server.Script({{"refuse", false}}));
  {
    running radio(a, {}, env);
    ASSERT_TRUE(eventually([&] {
      std::set<int64_t> got;
      for (const auto& row : reportedPlays()) got.insert(row["id"].get<int64_t>());
      return std::includes(got.begin(), got.end(), nowWaiting.begin(), nowWaiting.end());
    }, std::chrono::seconds(120))) << a.bootLog();
    radio.terminate();
    ASSERT_EQ(radio.wait(), 0) << a.stderrText();
    expectClean(a);
  }
  for (const auto& batch : server.Messages("playback_logs")) {
    for (const auto& row : batch.value("logs", json::array())) {
      auto it = reported.find(row["id"].get<int64_t>());
      if (it == reported.end()) continue;
      EXPECT_EQ(it->second["timestamp"], row["timestamp"]) << "id " << it->first << " sent for two plays";
      EXPECT_EQ(it->second["fileId"], row["fileId"]);
    }
  }
}

}  // namespace
}  // namespace radio
