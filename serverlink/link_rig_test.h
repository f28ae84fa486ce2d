#pragma once

// Shared rig of the server-link tests: a fake server on loopback, a relay
// transport that trusts its test CA and pins its relay key, and a session
// with scaled timers pointed at one of its listeners.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/base/file.h"
#include "serverlink/radio_sync.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/relay_net.h"
#include "storage/radio_db_test_util.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"
#include "testing/eventually.h"

namespace radio::testing {

// "localhost" is the public domain of the tests: the wss listener is ours,
// 127.0.0.1 listeners are relays.
inline std::shared_ptr<relayNet> testNet(FakeServer& fs, std::vector<std::string> pins = {}) {
  if (pins.empty()) pins = {fs.Pin("relay")};
  auto decoded = decodePins(pins);
  EXPECT_TRUE(decoded.has_value());
  return std::make_shared<relayNet>(relayNetOptions{
      .pins = decoded.value_or(std::vector<pinHash>{}), .publicDomain = "localhost", .caFile = fs.CAFile()});
}

// A fake server started for each test and a transport that trusts it.
class OnFakeServer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs.Start());
    net = testNet(fs);
  }
  FakeServer fs;
  std::shared_ptr<relayNet> net;
};

// A session and the task running it.
struct SessionRig {
  std::shared_ptr<RadioSync> sync;
  Context ctx = Context::Background();
  CancelFunc cancel;
  std::jthread task;

  SessionRig(std::shared_ptr<relayNet> net, std::string url, RadioLog trace = {}) {
    sync = std::make_shared<RadioSync>("uid-test-1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       std::move(trace), linkOptions{.net = std::move(net)});
    RadioSyncTestPeer::Tuning(*sync).wsURL = std::move(url);
    // Quick reconnects unless a test wants to see the back-off.
    RadioSyncTestPeer::Tuning(*sync).backoff = [](int) { return std::chrono::milliseconds(20); };
  }
  void start() {
    std::tie(ctx, cancel) = WithCancel(Context::Background());
    task = std::jthread([this] { sync->Run(ctx); });
  }
  ~SessionRig() { stop(); }
  void stop() {
    cancel();
    if (task.joinable()) task.join();
  }
};

// How many messages of `type` the fake server has received.
inline int count(const nlohmann::json& records, std::string_view type) {
  int n = 0;
  for (const auto& r : records)
    if (r["kind"] == "message" && r["type"] == type) ++n;
  return n;
}

// The whole text of a file; "" when it cannot be read.
inline std::string fileText(const std::string& path) { return ReadFile(path).value_or(""); }

// Queues n completed plays of media 100, 101, ... a second apart.
inline void enqueueCompletedPlays(RadioDB& db, int n) {
  std::vector<PlayLogRow> rows(n);
  for (int i = 0; i < n; ++i) {
    PlayLogRow& row = rows[i];
    row.PlayedAt = Time::FromUnix(1700000000 + i);
    row.MediaID = std::to_string(100 + i);
    row.Source = "SCHEDULE";
    row.Outcome = "COMPLETED";
    row.StoreID = 1;
  }
  ASSERT_TRUE(RadioDBTestPeer::EnqueuePlayLogs(db, rows));
}

// A session with a database of its own, pointed at the fake server's wss
// listener and pinging every 50 ms; started by the test.
class SessionWithDB : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs.Start());
    db = dbtest::MustOpen(dir / "state");
    ASSERT_TRUE(db);
    rig = std::make_unique<SessionRig>(testNet(fs), fs.URL("wss"));
    RadioSyncTestPeer::SetDB(*rig->sync, db);
    RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = std::chrono::milliseconds(50);
  }
  void TearDown() override {
    rig.reset();
    if (db) db->Close();
  }
  // Waits for `more` keepalive pings beyond those already received.
  void waitTicks(int more) {
    int seen = count(fs.Records(), "ping");
    ASSERT_TRUE(fs.WaitFor([&](const nlohmann::json& r) { return count(r, "ping") >= seen + more; }));
  }

  FakeServer fs;
  TempDir dir;
  std::shared_ptr<RadioDB> db;
  std::unique_ptr<SessionRig> rig;
};

}  // namespace radio::testing
