#include "serverlink/reports.h"

#include <atomic>

#include <gtest/gtest.h>

#include "serverlink/link_rig_test.h"
#include "serverlink/radio_sync_peer_test.h"
#include "storage/radio_db_test_util.h"
#include "testing/result_matchers.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeServer;
using testing::SessionRig;

// ---- message building ----

TEST(PlayLogFileType, FirstMatchingRuleWins) {
  struct {
    std::string kind, source, want;
  } cases[] = {
      {"music", "call_desk", "call"},     // a call source beats a music kind
      {" Call ", "SCHEDULE", "call"},
      {"DESKAPP", "SCHEDULE", "deskapp"},
      {"", "deskapp", "deskapp"},
      {"comercial", "SCHEDULE", "spot"},
      {"Musica", "COMMERCIAL_BREAK", "music"},  // a music kind beats the source
      {"other", "EXACT_TIME", "spot"},
      {"other", "x_commercial_y", "spot"},
      {"other", "SCHEDULE", "music"},
  };
  for (const auto& c : cases) {
    PlayLogRow row;
    row.Kind = c.kind;
    row.Source = c.source;
    EXPECT_EQ(playLogFileType(row), c.want) << c.kind << "/" << c.source;
  }
}

TEST(PlayLogPayload, OptionalKeysOnlyWhenSet) {
  const Time now = Time::FromUnixMilli(1700000000000);
  PlayLogRow row;
  row.ID = 7;
  row.MediaID = "abc";  // not a number
  row.Outcome = "completed";
  row.StoreID = 3;
  row.StoreName = "Loja 3";
  row.Kind = "musica";
  row.ReservationID = 99;
  row.ReplayRef = "r";
  auto bare = playLogPayload(row, now);
  EXPECT_EQ(bare, (json{{"id", 7}, {"timestamp", 1700000000000}, {"fileId", 0}, {"fileName", ""},
                        {"fileType", "music"}, {"source", ""}, {"completed", true}, {"duration", 0},
                        {"volume", 0}, {"completionPercent", 100}, {"storeId", 3}, {"storeName", "Loja 3"}}));

  row.PlayedAt = Time::FromUnixMilli(1600000000123);
  row.MediaID = "42";
  row.Outcome = "SKIPPED";
  row.NetworkID = 5;
  row.NetworkName = "Rede";
  row.FileTags = {"a"};
  row.TemplateTags = {"t"};
  row.SelectionTag = "sel";
  row.PlaylistID = 9;
  row.ExactTime = true;
  row.ExactTimeTarget = "12:00";
  row.QuotaRequired = 4;
  row.QuotaActual = 1;
  row.QuotaRemaining = 3;
  row.InterruptedBy = "call";
  auto full = playLogPayload(row, now);
  EXPECT_EQ(full["timestamp"], 1600000000123);
  EXPECT_EQ(full["fileId"], 42);
  EXPECT_EQ(full["completed"], false);
  EXPECT_EQ(full["completionPercent"], 0);
  for (auto key : {"networkId", "networkName", "fileTags", "templateTags", "selectionTag", "playlistId",
                   "isExactTimeSpot", "exactTimeTarget", "requiredPlaysQuota", "requiredPlaysActual",
                   "requiredPlaysRemaining", "interruptedBy"}) {
    EXPECT_TRUE(full.contains(key)) << key;
  }
  EXPECT_EQ(full["requiredPlaysRemaining"], 3);
  EXPECT_EQ(full.size(), bare.size() + 12);
}

TEST(Heartbeat, NeedsABoundStore) {
  heartbeatInput in;
  in.uid = "u";
  EXPECT_FALSE(buildHeartbeat(in, Time::FromUnixMilli(1)));
  in.storeID = 42;
  in.storeName = "   ";
  in.uptimeSeconds = -5;
  auto m = buildHeartbeat(in, Time::FromUnixMilli(1000));
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["storeName"], "Loja 42");
  EXPECT_EQ((*m)["uptimeSeconds"], 0);
  EXPECT_EQ((*m)["musicFiles"], json::array());
  EXPECT_EQ((*m)["spotFiles"], json::array());
  EXPECT_FALSE(m->contains("currentlyPlaying"));

  in.storeName = " Centro ";
  in.fileID = 8;
  in.fileName = "a.mp3";
  in.positionMs = 1500;
  auto playing = buildHeartbeat(in, Time::FromUnixMilli(1000));
  EXPECT_EQ((*playing)["storeName"], "Centro");
  EXPECT_EQ((*playing)["currentlyPlaying"], (json{{"fileId", 8}, {"fileName", "a.mp3"}, {"position", 1500}}));
}

TEST(Heartbeat, FileIDsSplitByKindAndFilter) {
  std::vector<core::MediaSchedule> media(6);
  media[0].ID = "30", media[0].Kind = "MUSICA";
  media[1].ID = "10", media[1].Kind = "event";
  media[2].ID = "x1", media[2].Kind = "music";
  media[3].ID = "20", media[3].Kind = "music";
  media[4].ID = "5", media[4].Kind = "spot";
  media[5].ID = "99", media[5].Kind = "music";  // not cached
  auto [music, spots] = heartbeatFileIDs(media, [](std::string_view id) { return id != "99"; });
  EXPECT_EQ(music, (std::vector<int64_t>{20, 30}));
  EXPECT_EQ(spots, (std::vector<int64_t>{5, 10}));
}

TEST(Heartbeat, DueEveryFiveMinutesOrWhenForced) {
  const Context::Clock::time_point t0(1000000ms);
  EXPECT_TRUE(heartbeatDue(std::nullopt, t0, 5min, false));
  EXPECT_FALSE(heartbeatDue(t0, t0 + 299s, 5min, false));
  EXPECT_TRUE(heartbeatDue(t0, t0 + 299s, 5min, true));
  EXPECT_TRUE(heartbeatDue(t0, t0 + 300s, 5min, false));
}

// ---- play-log batches against the fake server ----

using testing::count;

std::vector<int64_t> batchIDs(const json& batch) {
  std::vector<int64_t> ids;
  for (auto& l : batch["logs"]) ids.push_back(l["id"].get<int64_t>());
  return ids;
}

class PlayLogBatches : public testing::SessionWithDB {
protected:
  void SetUp() override {
    SessionWithDB::SetUp();
    if (HasFatalFailure()) return;
    // Both clocks go by clockMs; the wall one also lags it by wallBackMs,
    // a wall clock set back.
    RadioSyncTestPeer::Tuning(*rig->sync).clock = [this] { return Time::FromUnixMilli(clockMs.load() - wallBackMs.load()); };
    RadioSyncTestPeer::Tuning(*rig->sync).steadyClock = [this] { return Context::Clock::time_point(std::chrono::milliseconds(clockMs.load())); };
  }

  void enqueue(int n) { testing::enqueueCompletedPlays(*db, n); }
  json batches() { return fs.Messages("playback_logs"); }
  void ack(const std::vector<int64_t>& ids) {
    ASSERT_TRUE(fs.Send(json{{"type", "playback_logs_ack"}, {"logIds", ids}}));
  }

  std::atomic<int64_t> clockMs{1800000000000};
  std::atomic<int64_t> wallBackMs{0};
};

TEST_F(PlayLogBatches, GoOneAtATimeEachAfterTheAckOfTheOneBefore) {
  enqueue(1200);
  // The server holds back "registered": nothing may go before it.
  ASSERT_TRUE(fs.Script(json{{"replies", {{"register", json::array()}}}}));
  rig->start();
  waitTicks(3);
  EXPECT_EQ(batches().size(), 0u);

  ASSERT_TRUE(fs.Send(json{{"type", "registered"}, {"playerId", 1}, {"storeId", 1}, {"storeName", "Loja"},
                           {"relayCached", false}}));
  std::vector<int64_t> all;
  for (size_t want : {500u, 500u, 200u}) {
    const size_t n = all.empty() ? 1 : 1 + (all.size() + 499) / 500;
    ASSERT_TRUE(fs.WaitFor([&](const json& r) { return static_cast<size_t>(count(r, "playback_logs")) >= n; }));
    waitTicks(2);
    auto got = batches();
    ASSERT_EQ(got.size(), n) << "a second batch went before the ack";
    auto ids = batchIDs(got.back());
    ASSERT_EQ(ids.size(), want);
    EXPECT_TRUE(got.back()["batchId"].get<std::string>().starts_with("poc-"));
    EXPECT_EQ(got.back()["uuid"], "uid-test-1");
    all.insert(all.end(), ids.begin(), ids.end());
    ack(ids);
  }
  ASSERT_TRUE(eventually([&] { return db->Queues().ListUnackedPlayLogs().empty(); }));
  waitTicks(2);
  EXPECT_EQ(batches().size(), 3u);
  // Oldest first, every row once.
  std::vector<int64_t> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(all, sorted);
}

// The acknowledgement is sealed after the next batch went out, yet it
// reaches radio.db without waiting for any other write.
TEST_F(PlayLogBatches, AnAcknowledgedBatchReachesRadioDB) {
  enqueue(3);
  rig->start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 1; }));
  ack(batchIDs(batches()[0]));
  auto unackedSealed = [&] {
    ::unlink((dir / "sealed.db").c_str());
    auto c = dbtest::OpenSealedCopy(dir / "state", dir / "sealed.db");
    if (!c) return int64_t{-1};
    sql::Stmt st(*c, "SELECT COUNT(*) FROM playback_log WHERE acked = 0");
    auto row = st.Step();
    return row && *row ? st.Int(0) : int64_t{-1};
  };
  EXPECT_TRUE(eventually([&] { return unackedSealed() == 0; }));
}

TEST_F(PlayLogBatches, AnEmptyAckPausesBatchesForThirtySeconds) {
  enqueue(3);
  rig->start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 1; }));
  ack({});
  enqueue(2);  // arrives in the pause and waits with the rest
  waitTicks(3);
  clockMs += 29000;
  waitTicks(3);
  EXPECT_EQ(batches().size(), 1u);

  clockMs += 1000;
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 2; }));
  EXPECT_EQ(batchIDs(batches()[1]).size(), 5u);
}

// The pause after an empty acknowledgement is 30 s of the steady clock: a
// wall clock set back an hour does not make it an hour longer.
TEST_F(PlayLogBatches, TheAckPauseIgnoresAWallClockSetBack) {
  enqueue(3);
  rig->start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 1; }));
  ack({});
  waitTicks(3);
  wallBackMs = 3600000;
  clockMs += 30000;
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 2; }));
}

// The heartbeat's five minutes are steady time: after the wall clock is set
// back an hour, the next unforced heartbeat still goes five minutes after
// the last.
TEST_F(PlayLogBatches, HeartbeatsGoOnAfterTheWallClockIsSetBack) {
  db->SetDeviceUID("uid-test-1");  // the store the registration binds reads back
  rig->start();
  // The registration forces one; a tick racing it may send one more, at
  // the same moment.
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "heartbeat") >= 1; }));
  waitTicks(3);
  const size_t first = fs.Messages("heartbeat").size();
  wallBackMs = 3600000;
  clockMs += 299000;
  waitTicks(3);
  EXPECT_EQ(fs.Messages("heartbeat").size(), first);
  clockMs += 1000;
  ASSERT_TRUE(fs.WaitFor([&](const json& r) { return static_cast<size_t>(count(r, "heartbeat")) == first + 1; }));
  // What it sends as the time is still the wall clock's.
  EXPECT_EQ(fs.Messages("heartbeat")[first]["timestamp"], clockMs.load() - wallBackMs.load());
}

// A batch the server never acknowledges goes again after a minute on the
// same connection, and the trace says so; without that, no play would be
// reported again until the link dropped.
TEST_F(PlayLogBatches, ABatchNeverAcknowledgedGoesAgainAfterAMinute) {
  auto log = NewRadioLog(dir.Path(), "uid-test-1");
  ASSERT_TRUE(log);
  RadioSyncTestPeer::SetTrace(*rig->sync, *log);
  enqueue(3);
  rig->start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 1; }));
  const auto first = batchIDs(batches()[0]);
  clockMs += 59000;
  waitTicks(3);
  EXPECT_EQ(batches().size(), 1u);

  clockMs += 1000;
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 2; }));
  EXPECT_EQ(batchIDs(batches()[1]), first);
  EXPECT_EQ(fs.Kind("connect").size(), 1u);
  EXPECT_NE(testing::fileText(log->Dir() + "/session.jsonl").find(R"("event":"wss.playback_logs_resend")"),
            std::string::npos);
  ack(first);
  ASSERT_TRUE(eventually([&] { return db->Queues().ListUnackedPlayLogs().empty(); }));
}

TEST_F(PlayLogBatches, AnAckTheDiskRefusesPausesBatchesAndTheRowsGoAgainLater) {
  enqueue(3);
  rig->start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 1; }));
  const auto first = batchIDs(batches()[0]);

  ASSERT_OK(RadioDBTestPeer::Exec(*db, "PRAGMA query_only = ON"));
  ack(first);
  // Without the pause the same rows would go straight back out, over and
  // over, for as long as the disk refuses.
  waitTicks(3);
  EXPECT_EQ(batches().size(), 1u);
  EXPECT_EQ(db->Queues().ListUnackedPlayLogs().size(), 3u);

  ASSERT_OK(RadioDBTestPeer::Exec(*db, "PRAGMA query_only = OFF"));
  clockMs += 30000;
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 2; }));
  EXPECT_EQ(batchIDs(batches()[1]), first);
  ack(first);
  ASSERT_TRUE(eventually([&] { return db->Queues().ListUnackedPlayLogs().empty(); }));
}

TEST_F(PlayLogBatches, UnackedRowsGoAgainAfterAReconnectOrAServerError) {
  enqueue(4);
  rig->start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 1; }));
  const auto first = batchIDs(batches()[0]);

  // A server "error" ends the wait on the same connection.
  ASSERT_TRUE(fs.Send(json{{"type", "error"}, {"message", "bad"}}));
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 2; }));
  EXPECT_EQ(batchIDs(batches()[1]), first);

  ASSERT_TRUE(fs.Fault(json{{"name", "reset"}}));
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 3; }));
  auto records = fs.Records();
  int lastConn = 0, batchConn = 0;
  for (auto& r : records) {
    if (r["kind"] == "connect") lastConn = r["conn"];
    if (r["kind"] == "message" && r["type"] == "playback_logs") batchConn = r["conn"];
  }
  EXPECT_EQ(batchConn, lastConn);
  EXPECT_EQ(batchIDs(batches()[2]), first);
  ack(first);
  ASSERT_TRUE(eventually([&] { return db->Queues().ListUnackedPlayLogs().empty(); }));
}

TEST_F(PlayLogBatches, APlayLogNoticeSendsWithoutWaitingForATick) {
  RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = 1h;
  rig->start();
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "heartbeat") + count(r, "getDeskAppUI") >= 1; }));
  EXPECT_EQ(batches().size(), 0u);
  enqueue(2);
  rig->sync->NotifyPlayLog();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playback_logs") == 1; }));
  EXPECT_EQ(batchIDs(batches()[0]).size(), 2u);
}

}  // namespace
}  // namespace radio
