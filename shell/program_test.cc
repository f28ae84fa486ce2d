// The real BrisvaneRadio executable: single instance, start-up, and a clean
// stop on SIGTERM. Runs on the display and sound server of the test
// services.

#include <set>

#include "platform/linux/sound_monitor_test.h"
#include "playback/audio_fixtures_test.h"
#include "shell/program_rig_test.h"
#include "shell/programme_rig_test.h"
#include "storage/keys.h"
#include "storage/radio_db.h"
#include "testing/fake_server.h"

namespace radio {
namespace {

using programtest::install;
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

// The radio with its server: registers, receives its programme, caches the
// media, plays it out of the default output (the test sound server's null
// sink, whose monitor is recorded), reports its plays; and, started again
// with the server gone, plays the programme it stored.
class RadioWithItsServer : public ProgramTest {
protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
        << "no sound server reachable: run the tests through scripts/test";
    // As the real server does: every play-log batch acknowledged whole.
    ASSERT_TRUE(server.Start(json{{"replies",
                                   {{"playback_logs",
                                     json::array({{{"type", "playback_logs_ack"}, {"logIds", "$logIds"}}})}}}}));
    env["QVRADIO_WS_URL"] = server.URL("ws");
  }

  // One tone per media id, 2.5 s each, as the server's programme.
  void serveProgramme(const std::string& uid) {
    std::vector<programmetest::medium> media;
    for (const auto& [id, m] : tones) {
      media.push_back({id, m.kind, audiotest::mp3Bytes(soundtest::kRate,
                                                       audiotest::toneFrames(soundtest::kRate, {{m.hz, 2.5, 0.5}}))});
    }
    programmetest::serveProgramme(server, uid, dir / "media", media);
  }

  // The play-log rows the server received, oldest first, by row id.
  std::vector<json> reportedPlays() {
    std::map<int64_t, json> rows;
    for (const auto& batch : server.Messages("playback_logs"))
      for (const auto& row : batch.value("logs", json::array())) rows[row.value("id", int64_t{0})] = row;
    std::vector<json> out;
    for (auto& [id, row] : rows) out.push_back(row);
    return out;
  }

  // The known tones heard in the recording, in order, each long enough to
  // be an item rather than a blip.
  std::vector<double> heardTones(const soundtest::recorder& rec) {
    std::vector<double> known;
    for (const auto& [id, m] : tones) known.push_back(m.hz);
    std::vector<double> heard;
    for (const auto& run : audiotest::toneRuns(rec.frames(), soundtest::kRate, known))
      if (run.hz != 0 && run.windows >= 8) heard.push_back(run.hz);
    return heard;
  }

  struct media {
    double hz;
    std::string kind;
  };
  const std::map<int64_t, media> tones{{101, {440, "music"}}, {102, {660, "music"}}, {103, {990, "music"}},
                                       {201, {1320, "spot"}}};
  testing::FakeServer server;
};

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
