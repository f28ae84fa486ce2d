#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "serverlink/link_rig_test.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/push_signer_test_util.h"
#include "serverlink/selector.h"
#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"
#include "storage/radiolog.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using radio::testing::FakeServer;
using radio::testing::PushSigner;
using radio::testing::TempDir;

constexpr const char* kUID = "uid-switch-1";

// Trace events of one name, as written to session.jsonl.
std::vector<json> events(const RadioLog& trace, std::string_view name) {
  std::vector<json> out;
  std::ifstream in(trace.Dir() + "/session.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == name) out.push_back(j);
  }
  return out;
}

std::vector<json> allEvents(const RadioLog& trace) {
  std::vector<json> out;
  std::ifstream in(trace.Dir() + "/session.jsonl");
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line, nullptr, false));
  return out;
}

std::vector<json> recordsOn(FakeServer& fs, std::string_view kind, std::string_view listener) {
  std::vector<json> out;
  for (const auto& r : fs.Kind(kind)) {
    if (r.value("listener", "") == listener) out.push_back(r);
  }
  return out;
}

// A configuration data push as the server sends it, carrying `push`.
json configWith(const serverPush& p) {
  return {{"type", "data"},
          {"endpoint", "config"},
          {"data",
           {{"player", {{"uuid", kUID}, {"lojaId", 1}, {"lojaName", "Loja Teste"}}},
            {"policy", {{"server", {{"url", p.URL}, {"seq", p.Seq}, {"keyId", p.KeyID}, {"sig", p.Sig}}}}}}}};
}

// CLOCK_MONOTONIC in seconds, the clock of the fake server's "mono".
double monoNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A radio whose default endpoint is the fake server's own wss listener; its
// relay listener stands for a server the operator pushes. The back-off is
// long, so a quick redial can only come from a server switch.
struct Radio {
  TempDir root, state, logs;
  PushSigner signer;
  std::shared_ptr<RadioDB> db = dbtest::MustOpen(state.Path());
  RadioLog trace = NewRadioLog(logs.Path(), kUID).value_or(RadioLog());
  std::shared_ptr<RadioSync> sync;
  Context ctx = Context::Background();
  CancelFunc cancel;
  std::jthread task;

  FakeServer& fs;

  explicit Radio(FakeServer& server) : fs(server) {}
  // Makes the session (it loads what the database holds) and runs it;
  // `tune` may change its seams first.
  void start(const std::function<void(RadioSync&)>& tune = nullptr) {
    sync = std::make_shared<RadioSync>(kUID, nullptr, nullptr, db, nullptr, nullptr, nullptr, trace,
                                       linkOptions{.net = testing::testNet(fs),
                                                   .programDir = root.Path(),
                                                   .defaultEndpoint = fs.URL("wss"),
                                                   .keys = signer.Keys()});
    RadioSyncTestPeer::Tuning(*sync).backoff = [](int) { return Duration(30s); };
    if (tune) tune(*sync);
    std::tie(ctx, cancel) = WithCancel(Context::Background());
    task = std::jthread([this] { sync->Run(ctx); });
  }
  ~Radio() {
    cancel();
    if (task.joinable()) task.join();
    sync.reset();
    db->Close();
  }
  bool connectedTo(const std::string& url) {
    return RadioSyncTestPeer::ConnectedTo(*sync, url);
  }
  // Waits until every message sent to the radio before this call was
  // handled: the reader handles messages in order, and this one leaves a
  // trace event.
  bool drained() {
    size_t seen = events(trace, "wss.heartbeatAck").size();
    if (!fs.Send(json{{"type", "heartbeatAck"}})) return false;
    return eventually([&] { return events(trace, "wss.heartbeatAck").size() > seen; });
  }
  void enqueuePlays(int n) { testing::enqueueCompletedPlays(*db, n); }
};

TEST(SwitchHooks, SignedPushFromTheServerMovesTheRadioAndIsConfirmedThere) {
  FakeServer fs;
  ASSERT_TRUE(fs.Start().has_value());
  Radio r(fs);
  r.start();
  const std::string home = fs.URL("wss"), relay = fs.URL("relay");
  ASSERT_TRUE(eventually([&] { return r.connectedTo(home) && RadioSyncTestPeer::Registered(*r.sync); }));

  const serverPush push = r.signer.Push(kUID, relay, 3);
  serverPush forged = push;
  forged.URL = relay.substr(0, relay.size() - 2) + "/";  // one character less in the port
  ASSERT_TRUE(fs.Send(configWith(forged)));
  ASSERT_TRUE(r.drained());
  auto rejected = events(r.trace, "wss.push_rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["reason"], "signature");
  EXPECT_TRUE(events(r.trace, "wss.push_accepted").empty());
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{home, "default", 0, "active"}));
  EXPECT_TRUE(r.connectedTo(home));

  ASSERT_TRUE(fs.Send(configWith(push)));
  ASSERT_TRUE(eventually([&] { return !events(r.trace, "wss.push_accepted").empty(); }));
  auto accepted = events(r.trace, "wss.push_accepted");
  EXPECT_EQ(accepted[0]["seq"], 3);
  EXPECT_EQ(accepted[0]["url"], relay);
  // Redialled at once, not after the 30 s back-off; the registration there
  // is real, so the dispatcher confirms the push.
  ASSERT_TRUE(eventually([&] { return recordsOn(fs, "connect", "relay").size() == 1; }, 15s));
  ASSERT_TRUE(eventually([&] { return !events(r.trace, "wss.push_confirmed").empty(); }));
  EXPECT_EQ(events(r.trace, "wss.push_confirmed")[0]["url"], relay);
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{relay, "panel", 3, "active"}));
  auto left = recordsOn(fs, "disconnect", "wss");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(left[0]["closeFrame"].get<bool>());

  // Both stored copies say confirmed.
  auto file = decodeServerState(ReadFile(r.state / "server-push.json").value());
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->Confirmed.has_value());
  EXPECT_EQ(*file->Confirmed, push);
  EXPECT_FALSE(file->Trial.has_value());
  EXPECT_EQ(r.db->Server().LoadServerPush(), ReadFile(r.state / "server-push.json").value());

  // The server repeats the push with every configuration: nothing happens.
  ASSERT_TRUE(fs.Send(configWith(push)));
  ASSERT_TRUE(r.drained());
  EXPECT_EQ(events(r.trace, "wss.push_accepted").size(), 1u);
  EXPECT_EQ(events(r.trace, "wss.push_rejected").size(), 1u);
  EXPECT_EQ(recordsOn(fs, "connect", "relay").size(), 1u);
}

// The play-log batch in flight on the old server gets up to 3 s for its
// acknowledgement; the connection is then dropped without a close frame and
// the batch goes again on the new server.
TEST(SwitchHooks, ASwitchGivesALogBatchInFlightAtMostThreeSeconds) {
  for (bool inFlight : {false, true}) {
    SCOPED_TRACE(inFlight ? "batch in flight" : "nothing in flight");
    FakeServer fs;
    ASSERT_TRUE(fs.Start().has_value());
    Radio r(fs);
    if (inFlight) r.enqueuePlays(3);
    r.start();
    ASSERT_TRUE(eventually([&] { return r.connectedTo(fs.URL("wss")) && RadioSyncTestPeer::Registered(*r.sync); }));
    // The fake server never acknowledges play logs on its own.
    if (inFlight) {
      ASSERT_TRUE(eventually([&] { return fs.Messages("playback_logs").size() == 1; }));
    }

    const double sent = monoNow();
    ASSERT_TRUE(fs.Send(configWith(r.signer.Push(kUID, fs.URL("relay"), 5))));
    ASSERT_TRUE(eventually([&] { return !recordsOn(fs, "disconnect", "wss").empty(); }, 20s));
    const json gone = recordsOn(fs, "disconnect", "wss")[0];
    const double held = gone["mono"].get<double>() - sent;
    EXPECT_FALSE(gone["closeFrame"].get<bool>());
    if (inFlight) {
      EXPECT_GE(held, 2.9);
      EXPECT_LT(held, 10.0);
    } else {
      EXPECT_LT(held, 2.5);
    }

    ASSERT_TRUE(eventually([&] { return recordsOn(fs, "connect", "relay").size() == 1; }, 15s));
    if (inFlight) {
      ASSERT_TRUE(eventually([&] { return fs.Messages("playback_logs").size() == 2; }));
      auto batches = fs.Messages("playback_logs");
      EXPECT_EQ(batches[1]["logs"], batches[0]["logs"]);
    }
  }
}

// A device URL typed by the staff is tried at once; the server there either
// knows the player (the URL is saved) or does not (the radio goes back).
TEST(SwitchHooks, TypedServerIsSavedOnlyWhenItKnowsThePlayer) {
  struct Case {
    int64_t playerId;
    const char* event;
    bool saved;
  } cases[] = {{1, "wss.device_confirmed", true}, {0, "wss.device_unknown_player", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    FakeServer fs;
    const json registered = {{"type", "registered"},
                             {"playerId", c.playerId},
                             {"storeId", c.playerId},
                             {"storeName", "Loja Teste"},
                             {"relayCached", false}};
    json script;
    script["replies"]["register"] = json::array({registered});
    ASSERT_TRUE(fs.Start(script).has_value());
    Radio r(fs);
    r.start();
    const std::string home = fs.URL("wss"), typed = fs.URL("relay");
    ASSERT_TRUE(eventually([&] { return r.connectedTo(home) && RadioSyncTestPeer::Registered(*r.sync); }));

    EXPECT_EQ(r.sync->setDeviceURL(typed), "testing");
    ASSERT_TRUE(eventually([&] { return !events(r.trace, c.event).empty(); }, 15s));
    auto ev = events(r.trace, c.event)[0];
    EXPECT_EQ(ev["url"], typed);
    const std::string file = r.root / "server.url";
    if (c.saved) {
      EXPECT_EQ(ReadFile(file).value_or(""), typed + "\n");
      EXPECT_EQ(r.sync->endpoint(), (endpointReport{typed, "device", 0, "active"}));
    } else {
      EXPECT_EQ(ev["revertedTo"], home);
      EXPECT_EQ(ev["source"], "default");
      EXPECT_FALSE(ReadFile(file).has_value());
      // Back home at once, without the back-off.
      ASSERT_TRUE(eventually([&] { return recordsOn(fs, "connect", "wss").size() == 2; }, 15s));
      EXPECT_EQ(r.sync->endpoint(), (endpointReport{home, "default", 0, "reverted"}));
    }
  }
}

// A confirmed relay that stays unreachable for 30 minutes gets a direct
// trial; a registration there keeps the radio on the direct endpoint in
// fallback, from which the relay is tried again after 30 minutes, for 5.
TEST(SwitchHooks, DeadRelayLeadsToADirectTrialThenFallbackAndRelayTries) {
  FakeServer fs;
  ASSERT_TRUE(fs.Start().has_value());
  std::atomic<int64_t> clockMs{LocalNow().UnixMilli()};
  Radio r(fs);
  const std::string home = fs.URL("wss");
  // Its key is not pinned, so every dial of this relay fails.
  const std::string relay = fs.URL("unpinned");
  const serverPush push = r.signer.Push(kUID, relay, 4);
  ASSERT_TRUE(r.db->Server().SaveServerPush(encodeServerState({.UID = kUID, .LastSeq = 4, .Confirmed = push})));
  r.start([&](RadioSync& s) {
    RadioSyncTestPeer::Tuning(s).clock = [&] { return Time::FromUnixMilli(clockMs.load()); };
    RadioSyncTestPeer::Tuning(s).backoff = [](int) { return Duration(50ms); };
  });
  auto at = [&] { return Time::FromUnixMilli(clockMs.load()); };
  auto advance = [&](Duration d) { clockMs += std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };

  // The failing clock starts at the first dial of the relay.
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Selector(*r.sync).deadLeft(at()).has_value(); }));
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{relay, "panel", 4, "active"}));
  EXPECT_TRUE(events(r.trace, "wss.direct_trial").empty());

  advance(30min);
  ASSERT_TRUE(eventually([&] { return !events(r.trace, "wss.relay_fallback").empty(); }));
  auto trial = events(r.trace, "wss.direct_trial");
  ASSERT_EQ(trial.size(), 1u);
  EXPECT_EQ(trial[0]["url"], home);
  EXPECT_EQ(trial[0]["seq"], 4);
  EXPECT_EQ(events(r.trace, "wss.relay_fallback")[0]["url"], home);
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{home, "panel", 4, "fallback"}));
  EXPECT_EQ(RadioSyncTestPeer::Selector(*r.sync).stored().FallbackSeq, 4);
  EXPECT_EQ(decodeServerState(r.db->Server().LoadServerPush().value_or("")).value_or(serverState{}).FallbackSeq, 4);

  // A connection that ends 30 minutes into the fallback makes way for a
  // relay try; the relay still fails, and after 5 minutes the radio is
  // back on the direct endpoint.
  advance(30min);
  ASSERT_TRUE(fs.Fault(json{{"name", "reset"}}));
  ASSERT_TRUE(eventually([&] { return !events(r.trace, "wss.relay_try").empty(); }));
  EXPECT_EQ(events(r.trace, "wss.relay_try")[0]["url"], relay);
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{relay, "panel", 4, "fallback"}));
  const size_t homeConnects = recordsOn(fs, "connect", "wss").size();

  advance(5min);
  ASSERT_TRUE(eventually([&] { return !events(r.trace, "wss.relay_try_failed").empty(); }));
  EXPECT_EQ(events(r.trace, "wss.relay_try_failed")[0]["url"], home);
  ASSERT_TRUE(eventually([&] { return recordsOn(fs, "connect", "wss").size() > homeConnects && r.connectedTo(home); }));
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{home, "panel", 4, "fallback"}));
}

// The server at the far end takes the connection and answers pings but
// never registers the player: the kind of server a trial must not keep the
// radio on.
json neverRegisters() { return json{{"replies", {{"register", json::array()}}}}; }

// A wall clock running ahead of the real one by what the test adds: the
// selector's clocks go on running, so the keepalive's timers find them due
// when they fire.
struct aheadClock {
  std::atomic<int64_t> ms{0};
  void install(RadioSync& s) {
    RadioSyncTestPeer::Tuning(s).clock = [this] { return LocalNow().Add(std::chrono::milliseconds(ms.load())); };
  }
  void add(Duration d) { ms += std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
};

// A relay that takes the connection but never registers the player counts
// as dead after 30 minutes; the keepalive's one-shot timer moves the radio,
// still connected there, to a direct trial without waiting for the link to
// drop.
TEST(SwitchHooks, TheKeepaliveMovesAConnectedRadioOffADeadRelay) {
  FakeServer fs;
  ASSERT_TRUE(fs.Start(neverRegisters()).has_value());
  aheadClock ahead;
  Radio r(fs);
  const std::string home = fs.URL("wss"), relay = fs.URL("relay");
  const serverPush push = r.signer.Push(kUID, relay, 4);
  ASSERT_TRUE(r.db->Server().SaveServerPush(encodeServerState({.UID = kUID, .LastSeq = 4, .Confirmed = push})));
  r.start([&](RadioSync& s) {
    ahead.install(s);
    RadioSyncTestPeer::Tuning(s).backoff = [](int) { return Duration(50ms); };
  });
  ASSERT_TRUE(eventually([&] { return r.connectedTo(relay); }));
  // The failing clock started with the first dial; the next connection's
  // keepalive finds about fifteen seconds left on it.
  ahead.add(30min - 15s);
  ASSERT_TRUE(fs.Fault(json{{"name", "reset"}}));
  ASSERT_TRUE(eventually([&] { return recordsOn(fs, "connect", "relay").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return !events(r.trace, "wss.direct_trial").empty(); }));
  ASSERT_TRUE(eventually([&] { return r.connectedTo(home); }));
  EXPECT_EQ(events(r.trace, "wss.direct_trial")[0]["url"], home);
  // Moved while connected: the relay never dropped the second connection.
  EXPECT_EQ(recordsOn(fs, "connect", "relay").size(), 2u);
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{home, "panel", 4, "fallback"}));
}

// A typed server that takes the connection but never registers the player
// fails its trial when the probation ends: the keepalive's timer takes the
// radio back home while it is still connected there.
TEST(SwitchHooks, TheKeepaliveEndsAFailedTrialOnAConnectedRadio) {
  FakeServer fs;
  ASSERT_TRUE(fs.Start(neverRegisters()).has_value());
  aheadClock ahead;
  Radio r(fs);
  const std::string home = fs.URL("wss"), typed = fs.URL("relay");
  r.start([&](RadioSync& s) {
    ahead.install(s);
    EXPECT_EQ(s.setDeviceURL(typed), "testing");
    ahead.add(5min - 10s);
  });
  ASSERT_TRUE(eventually([&] { return r.connectedTo(typed); }));
  ASSERT_TRUE(eventually([&] { return !events(r.trace, "wss.device_reverted").empty(); }));
  ASSERT_TRUE(eventually([&] { return r.connectedTo(home); }));
  EXPECT_EQ(recordsOn(fs, "connect", "relay").size(), 1u);
  EXPECT_EQ(r.sync->endpoint(), (endpointReport{home, "default", 0, "reverted"}));
}

// A dial to a server that never completes the handshake is cut when the
// trial it belongs to ends, and the back-off after it is lowered to what
// is left of the trial: the radio is home again well before the one-hour
// back-off or the 15 s handshake limit.
TEST(SwitchHooks, ATrialBoundsItsDialAndTheBackoffAfterIt) {
  FakeServer fs;
  ASSERT_TRUE(fs.Start().has_value());
  aheadClock ahead;
  Radio r(fs);
  const std::string home = fs.URL("wss"), typed = fs.URL("blackhole");
  r.start([&](RadioSync& s) {
    ahead.install(s);
    RadioSyncTestPeer::Tuning(s).backoff = [](int) { return Duration(1h); };
    EXPECT_EQ(s.setDeviceURL(typed), "testing");
    ahead.add(5min - 2s);
  });
  ASSERT_TRUE(eventually([&] { return !fs.Kind("blackhole").empty(); }));
  ASSERT_TRUE(eventually([&] { return r.connectedTo(home); }, 60s));
  const double held = recordsOn(fs, "connect", "wss")[0]["mono"].get<double>() -
                      fs.Kind("blackhole")[0]["mono"].get<double>();
  EXPECT_LT(held, 10.0);
  EXPECT_FALSE(events(r.trace, "wss.device_reverted").empty());
}

// Every transition the hooks make leaves its process-log line and its trace
// event; the session is not running, so the hooks are driven by hand with
// the clock and the connected URL they would see.
TEST(SwitchHooks, EachTransitionLeavesItsLineAndEvent) {
  TempDir root, state, logs;
  PushSigner signer;
  auto db = dbtest::MustOpen(state.Path());
  RadioLog trace = NewRadioLog(logs.Path(), kUID).value_or(RadioLog());
  const std::string home = "wss://home.localhost/", relay = "wss://relay.example:8443/",
                    typed = "wss://typed.example/";
  auto net = std::make_shared<relayNet>(relayNetOptions{.publicDomain = "localhost"});
  RadioSync sync(kUID, nullptr, nullptr, db, nullptr, nullptr, nullptr, trace,
                 linkOptions{.net = net, .programDir = root.Path(), .defaultEndpoint = home, .keys = signer.Keys()});
  std::atomic<int64_t> clockMs{LocalNow().UnixMilli()};
  RadioSyncTestPeer::Tuning(sync).clock = [&] { return Time::FromUnixMilli(clockMs.load()); };
  auto after = [&](std::chrono::minutes m) { clockMs += std::chrono::milliseconds(m).count(); };
  auto connectedTo = [&](const std::string& url) { RadioSyncTestPeer::SetConnectedURL(sync, url); };

  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  struct restore {
    ~restore() { SetLogSink(nullptr); }
  } restoreLog;

  const serverPush push = signer.Push(kUID, relay, 2);
  json seqAsText = json::parse(PushSigner::Payload(push));
  seqAsText["policy"]["server"]["seq"] = "2";

  struct Step {
    std::string what;
    std::function<void()> act;
    std::string line;  // the last line logged; empty: none at all
    std::string event;
    json fields;
    bool exact = true;  // else `line` starts the line
  };
  const std::vector<Step> steps = {
      {"typed URL on trial", [&] { EXPECT_EQ(sync.setDeviceURL(typed), "testing"); },
       "radio sync: device server testing url=" + typed, "wss.device_url",
       {{"result", "testing"}, {"url", typed}, {"source", "device"}}},
      {"unknown there", [&] { connectedTo(typed); EXPECT_TRUE(RadioSyncTestPeer::RejectDeviceServer(sync)); },
       "radio sync: device server does not know this player url=" + typed + ", reverted to " + home,
       "wss.device_unknown_player", {{"url", typed}, {"revertedTo", home}, {"source", "default"}}},
      {"typed again", [&] { EXPECT_EQ(sync.setDeviceURL(typed), "testing"); },
       "radio sync: device server testing url=" + typed, "wss.device_url",
       {{"result", "testing"}, {"url", typed}, {"source", "device"}}},
      {"probation over", [&] { after(5min); EXPECT_TRUE(RadioSyncTestPeer::RevertServer(sync)); },
       "radio sync: device reverted to " + home, "wss.device_reverted", {{"url", home}, {"source", "default"}}},
      {"nothing due", [&] { EXPECT_FALSE(RadioSyncTestPeer::RevertServer(sync)); EXPECT_FALSE(RadioSyncTestPeer::StartDirectTrial(sync)); }, "", "", {}},
      {"typed, registered, not saved", [&] {
         EXPECT_EQ(sync.setDeviceURL(typed), "testing");
         std::filesystem::create_directory(root / "server.url.tmp");
         connectedTo(typed);
         RadioSyncTestPeer::ConfirmServer(sync);
       }, "radio sync: device server not saved url=" + typed + ": ", "wss.device_save_failed", {{"url", typed}},
       /*exact=*/false},
      {"the trial goes on and is saved", [&] {
         std::filesystem::remove(root / "server.url.tmp");
         RadioSyncTestPeer::ConfirmServer(sync);
       }, "radio sync: device server confirmed url=" + typed, "wss.device_confirmed", {{"url", typed}}},
      {"cleared", [&] { EXPECT_EQ(sync.setDeviceURL(" "), "cleared"); },
       "radio sync: device server cleared url=" + home, "wss.device_url",
       {{"result", "cleared"}, {"url", home}, {"source", "default"}}},
      {"seq as text", [&] { RadioSyncTestPeer::ApplyServerPush(sync, seqAsText.dump()); },
       "radio sync: push rejected fields", "wss.push_rejected", {{"reason", "fields"}}},
      {"push accepted", [&] { RadioSyncTestPeer::ApplyServerPush(sync, PushSigner::Payload(push)); },
       "radio sync: push accepted seq=2 url=" + relay, "wss.push_accepted", {{"seq", 2}, {"url", relay}}},
      {"push confirmed", [&] { connectedTo(relay); RadioSyncTestPeer::ConfirmServer(sync); },
       "radio sync: push confirmed url=" + relay, "wss.push_confirmed", {{"url", relay}}},
      {"older push", [&] { RadioSyncTestPeer::ApplyServerPush(sync, PushSigner::Payload(signer.Push(kUID, relay, 1))); },
       "radio sync: push rejected seq", "wss.push_rejected", {{"reason", "seq"}}},
      {"relay dead", [&] {
         EXPECT_FALSE(RadioSyncTestPeer::DialStarted(sync, relay).has_value());
         after(30min);
         EXPECT_TRUE(RadioSyncTestPeer::StartDirectTrial(sync));
       }, "radio sync: relay dead, direct trial url=" + home + " seq=2", "wss.direct_trial", {{"url", home}, {"seq", 2}}},
      {"direct trial over", [&] { after(5min); EXPECT_TRUE(RadioSyncTestPeer::EndDirectTrial(sync)); },
       "radio sync: direct trial failed, back to " + relay, "wss.direct_trial_failed", {{"url", relay}, {"seq", 2}}},
      {"registered direct", [&] {
         after(30min);
         EXPECT_TRUE(RadioSyncTestPeer::StartDirectTrial(sync));
         connectedTo(home);
         RadioSyncTestPeer::ServerRegistered(sync, true);
       }, "radio sync: relay fallback url=" + home + " seq=2", "wss.relay_fallback", {{"url", home}, {"seq", 2}}},
      {"relay try", [&] { after(30min); EXPECT_TRUE(RadioSyncTestPeer::StartRelayTry(sync)); },
       "radio sync: fallback, relay try url=" + relay + " seq=2", "wss.relay_try", {{"url", relay}, {"seq", 2}}},
      {"relay try over", [&] { after(5min); EXPECT_TRUE(RadioSyncTestPeer::EndRelayTry(sync)); },
       "radio sync: relay try failed, back to " + home, "wss.relay_try_failed", {{"url", home}, {"seq", 2}}},
      {"relay back", [&] {
         after(30min);
         EXPECT_TRUE(RadioSyncTestPeer::StartRelayTry(sync));
         connectedTo(relay);
         RadioSyncTestPeer::ServerRegistered(sync, false);  // a relay-cached answer counts here
       }, "radio sync: back on the relay url=" + relay + " seq=2", "wss.relay_back", {{"url", relay}, {"seq", 2}}},
  };

  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    const size_t linesBefore = lines.size();
    const size_t eventsBefore = allEvents(trace).size();
    st.act();
    std::vector<json> written = allEvents(trace);
    if (st.line.empty()) {
      EXPECT_EQ(lines.size(), linesBefore);
      EXPECT_EQ(written.size(), eventsBefore);
      continue;
    }
    ASSERT_GT(lines.size(), linesBefore);
    if (st.exact) {
      EXPECT_EQ(lines.back(), st.line);
    } else {
      EXPECT_TRUE(lines.back().starts_with(st.line)) << lines.back();
    }
    ASSERT_GT(written.size(), eventsBefore);
    EXPECT_EQ(written.back()["event"], st.event);
    for (const auto& [k, v] : st.fields.items()) EXPECT_EQ(written.back()[k], v) << k;
  }
}

}  // namespace
}  // namespace radio
