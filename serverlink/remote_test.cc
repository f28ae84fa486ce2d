#include "serverlink/remote.h"

#include <condition_variable>
#include <future>

#include <gtest/gtest.h>

#include "playback/player.h"
#include "serverlink/link_rig_test.h"
#include "serverlink/radio_sync_peer_test.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeServer;
using testing::SessionRig;

TEST(RemoteAck, DefaultsAndResultKeys) {
  struct {
    std::string cmd, req, stage;
    json result, want;
  } cases[] = {
      {"c1", "", "accepted", nullptr,
       {{"type", "remoteAck"}, {"requestId", "c1"}, {"ok", true}, {"at", 5}, {"commandId", "c1"}, {"stage", "accepted"}}},
      {"", "r1", "", {{"ok", true}, {"state", {{"muted", false}}}},
       {{"type", "remoteAck"}, {"requestId", "r1"}, {"ok", true}, {"at", 5}, {"state", {{"muted", false}}}}},
      // A failure always reads ok false and carries a code.
      {"c2", "r2", "failed", {{"ok", true}, {"error", "x"}},
       {{"type", "remoteAck"}, {"requestId", "r2"}, {"ok", false}, {"at", 5}, {"commandId", "c2"},
        {"stage", "failed"}, {"error", "x"}, {"code", "unavailable"}}},
      {"c3", "", "failed", {{"ok", false}, {"code", "busy"}},
       {{"type", "remoteAck"}, {"requestId", "c3"}, {"ok", false}, {"at", 5}, {"commandId", "c3"},
        {"stage", "failed"}, {"code", "busy"}}},
      {"c4", "", "failed", {{"code", ""}},
       {{"type", "remoteAck"}, {"requestId", "c4"}, {"ok", false}, {"at", 5}, {"commandId", "c4"},
        {"stage", "failed"}, {"code", "unavailable"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteAck(c.cmd, c.req, c.stage, c.result, 5), c.want) << c.want.dump();
}

TEST(RemoteCode, FirstServerCodeInTheChain) {
  struct {
    Error err;
    std::string want;
  } cases[] = {
      {codedErr(ErrorCode::Invalid, Error("URL vazia")), "invalid"},
      {codedErr(ErrorCode::Invalid, errAnnouncementBusy()).Wrap("tocar"), "invalid"},
      {errAnnouncementBusy().Wrap("remoto"), "busy"},
      {errOverlayTimeout(), "busy"},
      {errRadioOff().Wrap("remoto"), "radio_off"},
      {Error("context canceled", radio::ErrorCode::Canceled), "unavailable"},
      {Error("context canceled", radio::ErrorCode::Canceled).Wrap("a").WithCode(radio::ErrorCode::IO), "unavailable"},
      {Error("falhou"), "unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteCode(c.err), c.want) << c.err.Text();
  EXPECT_EQ(remoteFail(errRadioOff()), (json{{"ok", false}, {"code", "radio_off"}, {"error", "ligue a rádio"}}));
  // The coded error keeps the text and the cause it wraps.
  Error e = codedErr(ErrorCode::Invalid, errRadioOff());
  EXPECT_EQ(e.Text(), "ligue a rádio");
}

TEST(RemoteSource, KnownWordsOrRemote) {
  EXPECT_EQ(remoteSource(json{{"source", " aviso "}}), "AVISO");
  EXPECT_EQ(remoteSource(json{{"source", "Chamada"}}), "CHAMADA");
  EXPECT_EQ(remoteSource(json{{"source", "promo"}}), "REMOTE");
  EXPECT_EQ(remoteSource(json{{"source", 3}}), "REMOTE");
  EXPECT_EQ(remoteSource(json::object()), "REMOTE");
}

// ---- commands against the fake server ----

using testing::count;

// The messages of the given types, in order, with the connection each came on.
std::vector<json> messages(const json& records, std::initializer_list<std::string_view> types) {
  std::vector<json> out;
  for (auto& r : records) {
    if (r["kind"] != "message") continue;
    for (auto t : types)
      if (r["type"] == t) {
        json d = r["data"];
        d["$conn"] = r["conn"];
        out.push_back(d);
      }
  }
  return out;
}

// A gate a test opens by hand.
struct latch {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(mu);
    cv.wait_for(l, 30s, [&] { return open; });
  }
};

class RemoteCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs.Start());
    rig = std::make_unique<SessionRig>(testing::testNet(fs), fs.URL("wss"));
    // Only the commands send player statuses in these tests.
    RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = 1h;
    rig->sync->SetStatusFn([] { return json{{"radioOn", true}}; });
  }
  void connect() {
    rig->start();
    ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
  }
  void command(json msg) { ASSERT_TRUE(fs.Send(msg)); }
  std::vector<json> waitFor(std::initializer_list<std::string_view> types, size_t n) {
    EXPECT_TRUE(fs.WaitFor([&](const json& r) { return messages(r, types).size() >= n; }));
    return messages(fs.Records(), types);
  }

  FakeServer fs;
  std::unique_ptr<SessionRig> rig;
};

TEST_F(RemoteCommands, ASetIsAcceptedThenPlayedUnderItsTrimmedIdThenStatusFollows) {
  std::vector<json> seen;
  std::mutex mu;
  rig->sync->SetRemoteFn([&](const json& msg) {
    std::lock_guard l(mu);
    seen.push_back(msg);
    return json{{"ok", true}, {"state", {{"muted", true}}}};
  });
  connect();
  command(json{{"type", "remoteSet"}, {"commandId", " c1 "}, {"muted", true}});
  auto got = waitFor({"remoteAck", "playerStatus"}, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["stage"], "accepted");
  EXPECT_EQ(got[0]["commandId"], "c1");
  EXPECT_EQ(got[0]["requestId"], "c1");
  EXPECT_FALSE(got[0].contains("uuid"));
  EXPECT_EQ(got[1]["stage"], "played");
  EXPECT_EQ(got[1]["commandId"], "c1");
  EXPECT_EQ(got[1]["ok"], true);
  EXPECT_EQ(got[1]["state"], (json{{"muted", true}}));
  EXPECT_EQ(got[2]["type"], "playerStatus");
  EXPECT_EQ(got[2]["radioOn"], true);
  EXPECT_EQ(got[2]["uuid"], "uid-test-1");
  EXPECT_FALSE(got[2].contains("buttons"));
  std::lock_guard l(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["muted"], true);
}

TEST_F(RemoteCommands, WithoutACommandIdOnlyStatusRuns) {
  int runs = 0;
  rig->sync->SetRemoteFn([&](const json&) {
    ++runs;
    return json{{"ok", true}, {"state", {{"radioOn", false}}}};
  });
  connect();
  command(json{{"type", "remoteSet"}, {"requestId", "r1"}, {"commandId", "   "}});
  command(json{{"type", "remotePlay"}, {"requestId", "r2"}});
  command(json{{"type", "remoteStatus"}, {"requestId", "r3"}});
  auto got = waitFor({"remoteAck"}, 3);
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playerStatus") >= 1; }));
  got = messages(fs.Records(), {"remoteAck"});
  ASSERT_EQ(got.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(got[i]["stage"], "failed");
    EXPECT_EQ(got[i]["code"], "invalid");
    EXPECT_EQ(got[i]["error"], "sem commandId");
    EXPECT_EQ(got[i]["ok"], false);
    EXPECT_FALSE(got[i].contains("commandId"));
  }
  EXPECT_EQ(got[0]["requestId"], "r1");
  EXPECT_EQ(got[1]["requestId"], "r2");
  EXPECT_EQ(got[2]["requestId"], "r3");
  EXPECT_EQ(got[2]["ok"], true);
  EXPECT_EQ(got[2]["state"], (json{{"radioOn", false}}));
  EXPECT_FALSE(got[2].contains("stage"));
  EXPECT_EQ(runs, 1);
}

// "playerStatus" reads the player again each time: after a command changes
// the mute flag and the volume, the status that follows the command says
// so, and says what plays.
TEST_F(RemoteCommands, ThePlayerKeysOfTheStatusFollowThePlayer) {
  auto player = std::make_shared<Player>();
  rig->sync->SetPlayer(player);
  rig->sync->SetRemoteFn([&](const json& msg) {
    if (msg.contains("muted")) player->SetMuted(msg["muted"].get<bool>());
    if (msg.contains("volume")) player->SetMaster(msg["volume"].get<double>() / 100);
    return json{{"ok", true}};
  });
  connect();
  struct Step {
    json set;
    bool muted;
    int64_t volume;
  } steps[] = {{{{"muted", true}, {"volume", 40}}, true, 40},
               {{{"volume", 75}}, true, 75},
               {{{"muted", false}}, false, 75}};
  size_t n = 0;
  for (const Step& st : steps) {
    json cmd = st.set;
    cmd["type"] = "remoteSet";
    cmd["commandId"] = "c" + std::to_string(++n);
    command(cmd);
    auto statuses = waitFor({"playerStatus"}, n);
    ASSERT_EQ(statuses.size(), n);
    const json& s = statuses.back();
    EXPECT_EQ(s["muted"], st.muted) << cmd;
    EXPECT_EQ(s["volume"], st.volume) << cmd;
    EXPECT_EQ(s["playing"], false) << cmd;
    EXPECT_EQ(s["wanted"], false) << cmd;
    EXPECT_EQ(s["nowKind"], "") << cmd;
    EXPECT_EQ(s["radioOn"], true) << cmd;  // the status hook's keys stay
  }
}

TEST_F(RemoteCommands, WithoutAnExecutorTheCommandFailsUnavailable) {
  connect();
  command(json{{"type", "remotePlay"}, {"commandId", "p1"}, {"url", "https://x/a.mp3"}});
  auto got = waitFor({"remoteAck"}, 2);
  EXPECT_EQ(got[0]["stage"], "accepted");
  EXPECT_EQ(got[1]["stage"], "failed");
  EXPECT_EQ(got[1]["code"], "unavailable");
  EXPECT_EQ(got[1]["error"], "remoto desligado");
}

TEST_F(RemoteCommands, APlayWhoseLinkDroppedIsFinallyAckedOnTheNewOne) {
  latch go;
  rig->sync->SetRemoteFn([&](const json&) {
    go.wait();
    return remoteFail(errAnnouncementBusy());
  });
  connect();
  command(json{{"type", "remotePlay"}, {"commandId", "p1"}});
  auto accepted = waitFor({"remoteAck"}, 1);
  ASSERT_TRUE(fs.Fault(json{{"name", "reset"}}));
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "register") >= 2; }));
  ASSERT_TRUE(eventually([&] {
    auto c = RadioSyncTestPeer::CurrentConn(*rig->sync);
    return c && RadioSyncTestPeer::Registered(*rig->sync);
  }));
  go.release();
  auto got = waitFor({"remoteAck", "playerStatus"}, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1]["stage"], "failed");
  EXPECT_EQ(got[1]["code"], "busy");
  EXPECT_EQ(got[1]["error"], "já há um anúncio no ar");
  EXPECT_NE(got[1]["$conn"], got[0]["$conn"]);
  EXPECT_EQ(got[2]["$conn"], got[1]["$conn"]);
  EXPECT_EQ(got[2]["type"], "playerStatus");
}

TEST_F(RemoteCommands, ABurstOfStatusNoticesDuringASendGivesOneMore) {
  latch go;
  std::atomic<bool> counting{false};
  std::atomic<int> calls{0};
  // No keepalive tick: it reports the status too and would take the calls
  // counted here.
  RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = std::chrono::hours(1);
  rig->sync->SetStatusFn([&] {
    if (!counting.load()) return json::object();
    if (calls.fetch_add(1) == 0) go.wait();
    return json{{"n", calls.load()}};
  });
  connect();
  // The registration's own status report has gone out.
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "desktopapp_status") >= 1; }));
  counting = true;
  rig->sync->NotifyPlayerStatus();
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  for (int i = 0; i < 10; ++i) rig->sync->NotifyPlayerStatus();
  go.release();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playerStatus") >= 2; }));
  ASSERT_TRUE(eventually([&] { return !RadioSyncTestPeer::StatusSending(*rig->sync); }));
  // Give a wrongly started third send its chance to show.
  rig->sync->NotifyPlayerStatus();
  ASSERT_TRUE(fs.WaitFor([](const json& r) { return count(r, "playerStatus") >= 3; }));
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(count(fs.Records(), "playerStatus"), 3);
}

}  // namespace
}  // namespace radio
