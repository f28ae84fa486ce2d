#include "serverlink/radio_sync.h"
#include "serverlink/radio_sync_peer_test.h"


#include <map>

#include <gtest/gtest.h>

#include "internal/base/log.h"
#include "playback/programhub.h"
#include "serverlink/link_rig_test.h"
#include "storage/catalog.h"
#include "storage/radio_db.h"
#include "testing/log_capture.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeServer;
using testing::SessionRig;

int count(const json& records, std::string_view kind, std::string_view type = "") {
  int n = 0;
  for (auto& r : records)
    if (r["kind"] == kind && (type.empty() || r["type"] == type)) ++n;
  return n;
}

class RadioSyncTest : public testing::OnFakeServer {};

TEST_F(RadioSyncTest, RegistersFirstWithItsIdentity) {
  testing::TempDir dir;
  auto trace = NewRadioLog(dir.Path(), "uid-test-1");
  ASSERT_TRUE(trace.has_value());
  SessionRig rig(net, fs.URL("wss"), *trace);
  EXPECT_EQ(rig.sync->WSState(), "connecting");
  rig.start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "message", "register") == 1; }));
  auto records = fs.Records();
  json first;
  for (auto& r : records)
    if (r["kind"] == "message") {
      first = r["data"];
      break;
    }
  EXPECT_EQ(first, (json{{"type", "register"},
                         {"hardwareUUID", "uid-test-1"},
                         {"uuid", "uid-test-1"},
                         {"version", "shelfwave-poc/0.8.2"},
                         {"playerType", std::string(clientKind())}}));
  EXPECT_EQ(clientKind().size(), 10u);
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig.sync); }));
  EXPECT_EQ(rig.sync->WSState(), "up");
  EXPECT_EQ(RadioSyncTestPeer::CurrentConn(*rig.sync)->URL(), fs.URL("wss"));
  auto rep = RadioSyncTestPeer::Stats(*rig.sync).report(RadioSyncTestPeer::LinkNow(*rig.sync));
  EXPECT_EQ(rep["connected"], true);
  EXPECT_EQ(rep["dials"], 1);
  EXPECT_NE(testing::fileText(trace->Dir() + "/session.jsonl").find("\"event\":\"wss.connect\""), std::string::npos);

  // Shutdown ends the session; the link reads as down.
  rig.stop();
  EXPECT_EQ(rig.sync->WSState(), "down");
  EXPECT_EQ(RadioSyncTestPeer::CurrentConn(*rig.sync), nullptr);
}

TEST_F(RadioSyncTest, KeepaliveSendsPingsAndPollsOnTheirPeriods) {
  SessionRig rig(net, fs.URL("ws"));
  RadioSyncTestPeer::Tuning(*rig.sync).pingEvery = 100ms;
  RadioSyncTestPeer::Tuning(*rig.sync).pollEvery = 250ms;
  rig.start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "message", "ping") >= 10; }));
  rig.stop();
  auto records = fs.Records();
  std::vector<double> pingAt;
  for (auto& r : records) {
    if (r["kind"] == "message" && r["type"] == "ping") {
      pingAt.push_back(r["mono"]);
      EXPECT_GT(r["data"]["timestamp"].get<int64_t>(), 1700000000000);
      EXPECT_EQ(r["data"]["uuid"], "uid-test-1");
    }
  }
  int pings = static_cast<int>(pingAt.size());
  // A late tick does not move the ones after it, so single gaps vary on a
  // busy machine; on average they keep the period.
  EXPECT_GE((pingAt.back() - pingAt.front()) / (pings - 1), 0.09);
  // Every ping message is followed by a ping frame.
  EXPECT_GE(count(records, "ping"), pings - 1);
  // The poll asks for the desk panel every 2.5 pings; without a database
  // the store counts as known, so no config poll: the only data requests
  // are the four the registration answer makes.
  int polls = count(records, "message", "getDeskAppUI");
  EXPECT_GE(polls, pings * 100 / 250 - 2);
  EXPECT_LE(polls, pings * 100 / 250 + 2);
  // Only the four data requests that follow the registration.
  EXPECT_EQ(count(records, "message", "getData"), 4);
  EXPECT_EQ(count(records, "connect"), 1);
}

TEST_F(RadioSyncTest, ThePollAsksForConfigOnlyWhileTheStoreIsUnknown) {
  testing::TempDir dir;
  Key key = testing::TestKey(7);
  auto opened = openRadioDB(dir.Path(), key);
  ASSERT_TRUE(opened.has_value());
  opened->db->SetDeviceUID("uid-test-1");
  // The server does not know this player yet, so no registration answer
  // binds a store.
  ASSERT_TRUE(fs.Script({{"replies", {{"register", json::array({{{"type", "registered"}, {"playerId", 0}, {"storeId", 0}}})}}}}));
  SessionRig rig(net, fs.URL("ws"));
  RadioSyncTestPeer::SetDB(*rig.sync, opened->db);
  RadioSyncTestPeer::Tuning(*rig.sync).pollEvery = 100ms;
  rig.start();
  auto configPolls = [](const json& r) {
    int n = 0;
    for (auto& x : r)
      if (x["kind"] == "message" && x["type"] == "getData" && x["data"]["endpoint"] == "config") ++n;
    return n;
  };
  ASSERT_TRUE(fs.WaitFor([&](const json& r) { return configPolls(r) >= 3; }));

  ASSERT_TRUE(opened->db->Server().SaveServerIdentity(ServerIdentity{.StoreID = 7, .StoreName = "Loja 7"}));
  // Let a poll pass that may have read the old identity, then count.
  int before = count(fs.Records(), "message", "getDeskAppUI");
  ASSERT_TRUE(fs.WaitFor([&](const json& r) { return count(r, "message", "getDeskAppUI") >= before + 2; }));
  fs.ClearRecords();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "message", "getDeskAppUI") >= 3; }));
  EXPECT_EQ(configPolls(fs.Records()), 0);
}

TEST_F(RadioSyncTest, ASilentServerIsDroppedAtTheReadDeadline) {
  ASSERT_TRUE(fs.Script({{"silent", true}, {"noPongFrames", true}}));
  SessionRig rig(net, fs.URL("ws"));
  RadioSyncTestPeer::Tuning(*rig.sync).pingEvery = 100ms;
  RadioSyncTestPeer::Tuning(*rig.sync).readTimeout = 500ms;
  rig.start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "connect") >= 2; }));
  auto records = fs.Records();
  double connectAt = 0, endAt = 0;
  for (auto& r : records) {
    if (r["kind"] == "connect" && connectAt == 0) connectAt = r["mono"];
    if (r["kind"] == "disconnect" && endAt == 0) endAt = r["mono"];
  }
  EXPECT_GE(endAt - connectAt, 0.45);
  EXPECT_LT(endAt - connectAt, 5.0);
  EXPECT_NE(RadioSyncTestPeer::Stats(*rig.sync).snapshot().lastErr.find("i/o timeout"), std::string::npos);
}

TEST_F(RadioSyncTest, PongFramesAloneKeepTheLinkUp) {
  ASSERT_TRUE(fs.Script({{"silent", true}}));
  SessionRig rig(net, fs.URL("ws"));
  RadioSyncTestPeer::Tuning(*rig.sync).pingEvery = 100ms;
  RadioSyncTestPeer::Tuning(*rig.sync).readTimeout = 500ms;
  rig.start();
  // Twenty answered ping frames span four read deadlines.
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "ping") >= 20; }));
  auto records = fs.Records();
  EXPECT_EQ(count(records, "connect"), 1);
  EXPECT_EQ(count(records, "disconnect"), 0);
  auto s = RadioSyncTestPeer::Stats(*rig.sync).snapshot();
  EXPECT_TRUE(s.open);
  EXPECT_NE(s.pongAt, connStats::monoTime{});
}

TEST_F(RadioSyncTest, EveryFaultEndsInAReconnect) {
  struct Case {
    const char* name;
    json fault;
    std::string error;  // part of the last error
    Duration readTimeout;
  } cases[] = {
      {"reset without close", {{"name", "reset"}}, "read", 30s},
      {"stall mid-message", {{"name", "stall"}, {"size", 5000}, {"sent", 100}}, "i/o timeout", 1s},
      // A slow machine may take seconds to move 32 MiB through the server.
      {"message over the cap", {{"name", "big"}, {"size", kMaxInboundMessage + 1}}, "33554432", 60s},
      {"close frame", {{"name", "close"}, {"code", 1001}}, "read", 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs.ClearRecords();
    testing::TempDir dir;
    auto trace = NewRadioLog(dir.Path(), "uid-test-1");
    ASSERT_TRUE(trace.has_value());
    SessionRig rig(net, fs.URL("ws"), *trace);
    RadioSyncTestPeer::Tuning(*rig.sync).readTimeout = c.readTimeout;
    RadioSyncTestPeer::Tuning(*rig.sync).pingEvery = 200ms;
    rig.start();
    ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig.sync); }));
    ASSERT_TRUE(fs.Fault(c.fault));
    ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "message", "register") >= 2; }));
    EXPECT_NE(RadioSyncTestPeer::Stats(*rig.sync).snapshot().lastErr.find(c.error), std::string::npos)
        << RadioSyncTestPeer::Stats(*rig.sync).snapshot().lastErr;
    EXPECT_EQ(RadioSyncTestPeer::Stats(*rig.sync).snapshot().opened, 2);
    rig.stop();
    auto jsonl = testing::fileText(trace->Dir() + "/session.jsonl");
    EXPECT_NE(jsonl.find("\"event\":\"wss.disconnect\""), std::string::npos);
    if (c.fault["name"] == "big") {
      EXPECT_NE(jsonl.find("\"event\":\"wss.message_too_big\""), std::string::npos);
    }
  }
}

TEST_F(RadioSyncTest, BackoffCountsFailedPassesAndRegistrationResetsIt) {
  ASSERT_TRUE(fs.Script({{"refuse", true}}));
  std::mutex mu;
  std::vector<int> attempts;
  SessionRig rig(net, fs.URL("ws"));
  RadioSyncTestPeer::Tuning(*rig.sync).backoff = [&](int attempt) {
    std::lock_guard lock(mu);
    attempts.push_back(attempt);
    return Duration(30ms);
  };
  auto seen = [&] {
    std::lock_guard lock(mu);
    return attempts;
  };
  rig.start();
  ASSERT_TRUE(eventually([&] { return seen().size() >= 4; }));
  auto first = seen();
  EXPECT_EQ(std::vector<int>(first.begin(), first.begin() + 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(RadioSyncTestPeer::Stats(*rig.sync).snapshot().opened, 0);  // refused upgrades are failed dials
  EXPECT_EQ(rig.sync->WSState(), "connecting");

  ASSERT_TRUE(fs.Script({{"refuse", false}}));
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig.sync); }));
  size_t before = seen().size();
  ASSERT_TRUE(fs.Fault({{"name", "reset"}}));
  ASSERT_TRUE(eventually([&] { return seen().size() > before; }));
  EXPECT_EQ(seen()[before], 0);
}

TEST_F(RadioSyncTest, TheLoopWaitsItsBackoffAndASwitchSignalCutsItShort) {
  ASSERT_TRUE(fs.Script({{"refuse", true}}));
  std::atomic<int> calls{0};
  SessionRig rig(net, fs.URL("ws"));
  RadioSyncTestPeer::Tuning(*rig.sync).backoff = [&](int attempt) {
    calls++;
    return attempt == 0 ? Duration(400ms) : Duration(1h);
  };
  rig.start();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "upgrade") >= 2; }));
  auto ups = fs.Kind("upgrade");
  EXPECT_GE(ups[1]["mono"].get<double>() - ups[0]["mono"].get<double>(), 0.38);

  // Now waiting an hour: a switch signal ends the wait at once.
  ASSERT_TRUE(eventually([&] { return calls.load() >= 2; }));
  RadioSyncTestPeer::SignalSwitch(*rig.sync);
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "upgrade") >= 3; }));
  ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
  EXPECT_EQ(count(fs.Records(), "upgrade"), 3);
}

TEST(WakeSlot, HoldsAtMostOneSignal) {
  wakeSlot w;
  w.signal();
  w.signal();
  EXPECT_TRUE(w.take());
  EXPECT_FALSE(w.take());
  // A signal put before the wait ends it at once.
  w.signal();
  EXPECT_TRUE(w.wait(Context::Background(), std::chrono::steady_clock::now() + std::chrono::hours(1)));
  EXPECT_FALSE(w.wait(Context::Background(), std::chrono::steady_clock::now() + 10ms));
}

TEST_F(RadioSyncTest, AnUnpinnedRelayIsRefusedBeforeAnyUpgradeRequest) {
  SessionRig rig(net, fs.URL("unpinned"));
  rig.start();
  ASSERT_TRUE(eventually([&] { return !RadioSyncTestPeer::Stats(*rig.sync).snapshot().lastErr.empty(); }));
  EXPECT_EQ(RadioSyncTestPeer::Stats(*rig.sync).snapshot().lastErr, "relay pin mismatch");
  EXPECT_EQ(net->activeOrigin(), "127.0.0.1:" + std::to_string(fs.Port("unpinned")));
  rig.stop();
  EXPECT_EQ(count(fs.Records(), "upgrade"), 0);
  EXPECT_EQ(RadioSyncTestPeer::Stats(*rig.sync).snapshot().opened, 0);
}

TEST_F(RadioSyncTest, SecretsInTheURLNeverReachTraceOrLog) {
  std::mutex mu;
  std::string logged;
  SetLogSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    logged += std::string(line) + "\n";
  });
  // An assertion ending the test early must not leave the log writing here.
  struct restore {
    ~restore() { SetLogSink(nullptr); }
  } restoreLog;
  testing::TempDir dir;
  auto trace = NewRadioLog(dir.Path(), "uid-test-1");
  ASSERT_TRUE(trace.has_value());
  {
    std::string url = "ws://player:s3cr3tpw@127.0.0.1:" + std::to_string(fs.Port("ws")) + "/?token=t0k3n";
    SessionRig rig(net, url, *trace);
    rig.start();
    ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig.sync); }));
    ASSERT_TRUE(fs.Fault({{"name", "reset"}}));
    ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "message", "register") >= 2; }));
  }
  SetLogSink(nullptr);
  auto jsonl = testing::fileText(trace->Dir() + "/session.jsonl") + testing::fileText(trace->Dir() + "/session.log");
  EXPECT_NE(jsonl.find("wss.connect"), std::string::npos);
  std::lock_guard lock(mu);
  EXPECT_NE(logged.find("radio sync: "), std::string::npos);
  for (const char* secret : {"s3cr3tpw", "t0k3n"}) {
    EXPECT_EQ(jsonl.find(secret), std::string::npos) << secret;
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

class CatalogRefresh : public testing::SessionWithDB {
protected:
  // How many full refreshes (four data requests and the desk panel's) the
  // server has been asked for so far.
  size_t refreshes() {
    size_t n = 0;
    for (const auto& m : fs.Messages("getData")) n += m["endpoint"] == "desktopBranding";
    return n;
  }
};

// The ten-minute refresh asks for the media list again, and that is what
// retries a download that failed: a file the host could not serve at first
// is in the catalog after a later refresh, with no new push from the server.
TEST_F(CatalogRefresh, TheRefreshTickAsksForTheMediaListAgainAndRetriesFailedDownloads) {
  std::shared_ptr<Catalog> catalog = NewCatalog(dir / "media", testing::TestKey(), db);
  RadioSyncTestPeer::UseCatalog(*rig->sync, catalog, NewProgramHub());
  RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = 1h;
  RadioSyncTestPeer::Tuning(*rig->sync).refreshEvery = 300ms;
  // The store the registration binds must read back: the refresh is only
  // for a bound radio.
  db->SetDeviceUID("uid-test-1");
  const std::string path = "/media/7.mp3";
  auto added = fs.AddFile({{"path", path}, {"size", 3000}, {"seed", 7}, {"status", 500}});
  ASSERT_TRUE(added);
  const std::string md5 = (*added)["md5"];
  const json item = {{"id", 7}, {"kind", "music"}, {"filename", "7.mp3"}, {"url", fs.FileURL("files", path)},
                     {"checksum", md5}};
  ASSERT_TRUE(fs.Script({{"replies",
                          {{"getData:files",
                            {{{"type", "dataResponse"}, {"endpoint", "files"}, {"data", {{"items", {item}}}}}}}}}}));
  rig->start();
  ASSERT_TRUE(eventually([&] { return rig->sync->cacheFailures() == 1; }));
  EXPECT_FALSE(catalog->Has(7, md5));

  ASSERT_TRUE(fs.AddFile({{"path", path}, {"size", 3000}, {"seed", 7}}));
  ASSERT_TRUE(eventually([&] { return catalog->Has(7, md5); }));
  EXPECT_GE(refreshes(), 2u);
  EXPECT_EQ(fs.Kind("connect").size(), 1u);
  EXPECT_EQ(count(fs.Records(), "message", "register"), 1);
}

// "refresh" and "updatesAvailable" from the server, and the command
// "refresh", each ask for the four data endpoints and the desk panel once;
// another command, or "collectLogs", does not.
TEST_F(CatalogRefresh, TheServersRefreshMessagesAskForEverythingOnce) {
  RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = 1h;
  RadioSyncTestPeer::Tuning(*rig->sync).pollEvery = 1h;
  rig->start();
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
  ASSERT_TRUE(fs.WaitFor([&](const json&) { return refreshes() == 1; }));  // the registration's
  struct Case {
    json message;
    size_t more;
  } cases[] = {
      {{{"type", "refresh"}}, 1},
      {{{"type", "updatesAvailable"}}, 1},
      {{{"type", "command"}, {"command", "refresh"}}, 1},
      {{{"type", "command"}, {"command", "reboot"}}, 0},
      {{{"type", "refresh"}, {"command", "collectLogs"}, {"requestId", "r9"}}, 0},
  };
  for (const auto& c : cases) {
    const size_t before = refreshes();
    const size_t desk = fs.Messages("getDeskAppUI").size();
    ASSERT_TRUE(fs.Send(c.message));
    // The reader handles messages in order: once the refresh sent after it
    // has been answered, the message before it has been handled too.
    ASSERT_TRUE(fs.Send(json{{"type", "refresh"}}));
    ASSERT_TRUE(fs.WaitFor([&](const json&) {
      return refreshes() >= before + c.more + 1 && fs.Messages("getDeskAppUI").size() >= desk + c.more + 1;
    })) << c.message;
    EXPECT_EQ(refreshes(), before + c.more + 1) << c.message;
    EXPECT_EQ(fs.Messages("getDeskAppUI").size(), desk + c.more + 1) << c.message;
    std::map<std::string, int> endpoints;
    for (const auto& m : fs.Messages("getData")) endpoints[m["endpoint"]]++;
    EXPECT_EQ(endpoints["config"], endpoints["desktopBranding"]) << c.message;
    EXPECT_EQ(endpoints["playlist"], endpoints["desktopBranding"]) << c.message;
    EXPECT_EQ(endpoints["files"], endpoints["desktopBranding"]) << c.message;
  }
  EXPECT_EQ(fs.Messages("debugLogs").size(), 1u);
}

class DeepMessage : public testing::SessionWithDB {};

// A 200 KB message nested 100,000 levels deep once overflowed the reader's
// stack: it is refused before anything walks it, logged once, and the
// connection goes on serving.
TEST_F(DeepMessage, IsRefusedOnceAndTheLinkStaysUp) {
  testing::LogCapture log;
  rig->start();
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(100'000, '}');
  const std::string message = R"({"type":"dataResponse","endpoint":"config","data":)" + deep + "}";
  ASSERT_EQ(fs.Send(message).value_or(0), 1);
  ASSERT_TRUE(eventually([&] { return log.Count("nested deeper") >= 1; }));

  // The same link answers the next push: a registration answer after the
  // deep one asks for the data again on the connection already open.
  const int asked = count(fs.Records(), "message", "getAppUpdateDeskApp");
  ASSERT_EQ(fs.Send(json{{"type", "registered"}, {"playerId", 1}, {"storeId", 2}}).value_or(0), 1);
  ASSERT_TRUE(fs.WaitFor([&](const json& r) { return count(r, "message", "getAppUpdateDeskApp") > asked; }));
  EXPECT_EQ(RadioSyncTestPeer::Stats(*rig->sync).snapshot().opened, 1);
  EXPECT_EQ(rig->sync->WSState(), "up");
  EXPECT_EQ(log.Count("nested deeper"), 1);
  EXPECT_EQ(db->Server().GetSnapshot("config").has_value(), false);
}

TEST(RadioSyncSend, WithoutAConnectionNothingIsWritten) {
  RadioSync s("u", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RadioLog());
  auto r = RadioSyncTestPeer::Send(s, nullptr, RadioSyncTestPeer::Envelope(s, "ping"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "sem ligação");
}

TEST(RadioSyncEndpoint, LabOverrideElseBuiltInDefault) {
  RadioSync s("u", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RadioLog(),
              linkOptions{.defaultEndpoint = "wss://ws.example.net:443"});
  unsetenv("QVRADIO_WS_URL");
  EXPECT_EQ(s.endpoint(), (endpointReport{"wss://ws.example.net:443", "default", 0, "active"}));
  setenv("QVRADIO_WS_URL", "  ws://lab.local:8080/ \n", 1);
  EXPECT_EQ(s.endpoint(), (endpointReport{"ws://lab.local:8080/", "env", 0, "active"}));
  setenv("QVRADIO_WS_URL", "   ", 1);
  EXPECT_EQ(s.endpoint().Source, "default");
  RadioSyncTestPeer::Tuning(s).wsURL = "wss://fixed.example.net";
  EXPECT_EQ(s.endpoint(), (endpointReport{"wss://fixed.example.net", "env", 0, "active"}));
  unsetenv("QVRADIO_WS_URL");
}

}  // namespace
}  // namespace radio
