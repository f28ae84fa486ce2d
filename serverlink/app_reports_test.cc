#include <fstream>

#include <gtest/gtest.h>

#include "serverlink/link_rig_test.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/reports.h"
#include "storage/bootlog.h"
#include "storage/radio_db_test_util.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeServer;
using testing::SessionRig;

using testing::count;

TEST(AppEventPayload, DetailsThatAreNotAnObjectGoOutEmpty) {
  AppEventRow row;
  row.ID = 4;
  row.CreatedAt = Time::FromUnixMilli(1700000000123);
  row.Level = "warn";
  row.Category = "call";
  row.Event = "call.blocked";
  row.Message = "m";
  row.FileName = "f.mp3";
  row.Details = R"({"kind":"vaga"})";
  EXPECT_EQ(appEventPayload(row), (json{{"id", 4}, {"timestamp", 1700000000123}, {"level", "warn"},
                                        {"category", "call"}, {"event", "call.blocked"}, {"message", "m"},
                                        {"fileId", 0}, {"fileName", "f.mp3"}, {"details", {{"kind", "vaga"}}}}));
  for (std::string bad : {"{broken", "[1]", ""}) {
    row.Details = bad;
    EXPECT_EQ(appEventPayload(row)["details"], json::object()) << bad;
  }
}

class AppReports : public testing::SessionWithDB {
protected:
  void SetUp() override {
    SessionWithDB::SetUp();
    if (HasFatalFailure()) return;
    rig->sync->SetStatusFn([] { return json{{"radioOn", true}, {"endpoint", "overwritten"}}; });
  }
  void event(std::string name, std::string details = "{}") {
    AppEventRow row;
    row.Level = "info";
    row.Category = "deskapp";
    row.Event = std::move(name);
    row.Details = std::move(details);
    ASSERT_TRUE(db->Queues().EnqueueAppEvent(row));
  }
};

TEST_F(AppReports, StatusGoesBeforeRegistrationEventBatchesOnlyAfterAndOneAtATime) {
  event("deskapp.a");
  event("deskapp.b", "not json");
  ASSERT_TRUE(fs.Script(json{{"replies", {{"register", json::array()}}}}));
  rig->start();
  waitTicks(3);
  ASSERT_GE(count(fs.Records(), "desktopapp_status"), 1);
  EXPECT_EQ(count(fs.Records(), "desktopapp_logs"), 0);
  auto status = fs.Messages("desktopapp_status")[0];
  EXPECT_EQ(status["uuid"], "uid-test-1");
  EXPECT_EQ(status["status"]["radioOn"], true);
  EXPECT_EQ(status["status"]["cacheFailed"], 0);
  EXPECT_EQ(status["status"]["endpoint"], (json{{"url", fs.URL("wss")}, {"source", "env"}, {"seq", 0}, {"state", "active"}}));

  ASSERT_TRUE(fs.Send(json{{"type", "registered"}, {"playerId", 1}, {"storeId", 1}, {"storeName", "Loja"},
                           {"relayCached", false}}));
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "desktopapp_logs") == 1; }));
  event("deskapp.c");
  waitTicks(3);
  auto batches = fs.Messages("desktopapp_logs");
  ASSERT_EQ(batches.size(), 1u) << "a second batch went before the ack";
  EXPECT_TRUE(batches[0]["batchId"].get<std::string>().starts_with("evt-"));
  auto logs = batches[0]["logs"];
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["event"], "deskapp.a");
  EXPECT_EQ(logs[1]["details"], json::object());

  ASSERT_TRUE(fs.Send(json{{"type", "desktopapp_logs_ack"}, {"logIds", {logs[0]["id"], logs[1]["id"]}}}));
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "desktopapp_logs") == 2; }));
  auto next = fs.Messages("desktopapp_logs")[1]["logs"];
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]["event"], "deskapp.c");
  EXPECT_EQ(db->Queues().ListAppEvents().size(), 1u);
}

TEST_F(AppReports, TwoLogRequestsInQuickSuccessionGiveOneUpload) {
  testing::TempDir logs;
  setBootLogRoot(logs.Path());
  for (std::string name : {"bootstrap.log", "session.log", "usb.log"}) {
    std::ofstream(logs / name) << name << " line\n";
  }
  std::atomic<bool> changed{false};
  RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = 1h;
  rig->sync->SetOnDeskChanged([&](const json&) { changed = true; });
  rig->start();
  // The registration's last request: the reader no longer writes.
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "getDeskAppUI") >= 1; }));
  {
    // The first upload cannot finish its send while the test holds the
    // write lock, so the second request surely finds it running.
    auto hold = RadioSyncTestPeer::HoldWrites(*rig->sync);
    ASSERT_TRUE(fs.Send(json{{"type", "command"}, {"command", "collectLogs"}, {"requestId", " r1 "}}));
    ASSERT_TRUE(fs.Send(json{{"type", "command"}, {"command", "collectLogs"}, {"requestId", "r2"},
                             {"files", {"usb.log"}}}));
    ASSERT_TRUE(fs.Send(json{{"type", "deskChanged"}}));
    ASSERT_TRUE(eventually([&] { return changed.load(); }));
  }
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "debugLogs") == 1; }));
  auto up = fs.Messages("debugLogs")[0];
  EXPECT_EQ(up["requestId"], "r1");
  EXPECT_EQ(up["logDir"], logs.Path());
  EXPECT_EQ(up["appVersion"], std::string(appVersion));
  ASSERT_EQ(up["files"].size(), 3u);
  EXPECT_EQ(up["files"][0]["text"], "usb.log line\n");

  // Once it is done, the next request is answered, with a made-up id.
  ASSERT_TRUE(eventually([&] { return !RadioSyncTestPeer::DebugLogsBusy(*rig->sync); }));
  ASSERT_TRUE(fs.Send(json{{"type", "command"}, {"command", "collectLogs"}, {"files", {"session.log"}}}));
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "debugLogs") == 2; }));
  auto again = fs.Messages("debugLogs")[1];
  EXPECT_TRUE(again["requestId"].get<std::string>().starts_with("cl-"));
  ASSERT_EQ(again["files"].size(), 1u);
  EXPECT_EQ(again["files"][0]["name"], "session.log");
  setBootLogRoot("");
}

TEST_F(AppReports, LearntListValuesGoOnTheLiveLinkOnly) {
  rig->sync->SendListLearn("cor", "azul");  // no link: nothing, no failure
  rig->start();
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
  rig->sync->SendListLearn("modelo", "fusca");
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "deskAppListLearn") == 1; }));
  EXPECT_EQ(fs.Messages("deskAppListLearn")[0], (json{{"type", "deskAppListLearn"}, {"hardwareUUID", "uid-test-1"},
                                                      {"uuid", "uid-test-1"}, {"list", "modelo"}, {"value", "fusca"}}));
}

}  // namespace
}  // namespace radio
