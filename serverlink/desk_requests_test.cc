#include "serverlink/desk_requests.h"

#include <future>

#include <gtest/gtest.h>

#include "serverlink/link_rig_test.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/remote.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeServer;
using testing::SessionRig;

TEST(DeskOps, TheTwentyTwoAndNoOthers) {
  int allowed = 0;
  for (std::string family : {"oferta", "aviso"}) {
    for (std::string action :
         {"list", "quote", "create", "edit", "publish", "setActive", "delete", "activateToday", "playNow"}) {
      EXPECT_TRUE(deskAllowedOp(family + "." + action)) << family << "." << action;
      ++allowed;
    }
  }
  for (std::string op : {"alerta.play", "chamada.create", "radio.set", "command.status"}) {
    EXPECT_TRUE(deskAllowedOp(op)) << op;
    ++allowed;
  }
  EXPECT_EQ(allowed, 22);
  for (std::string op : {"oferta.archive", "alerta.stop", "aviso.PlayNow", "chamada.play", "", "oferta"}) {
    EXPECT_FALSE(deskAllowedOp(op)) << op;
  }
}

TEST(DeskOps, StrippedKeys) {
  for (std::string k : {"uid", "uuid", "hardwareUUID", "storeId", "networkId", "actor", "url", "imageUrl", "logoURL"})
    EXPECT_TRUE(deskStrippedKey(k)) << k;
  for (std::string k : {"buttonId", "source", "urls", "storeid", "Url2", "text"}) EXPECT_FALSE(deskStrippedKey(k)) << k;
}

TEST(DeskOwn, FailuresReachTheStaffOnce) {
  deskOwnTable own;
  const deskOwnTable::monoTime t0 = deskOwnTable::monoTime(std::chrono::seconds(1800000000));
  // Failed before the answer naming it: the answer carries the code.
  EXPECT_FALSE(own.ended("a", "busy", t0));
  EXPECT_EQ(own.asked("a", t0 + 1s), "busy");
  EXPECT_FALSE(own.ended("a", "busy", t0 + 2s));  // not ours any more: kept as an early failure
  // Failed after the answer: shown once.
  EXPECT_EQ(own.asked("b", t0), "");
  EXPECT_TRUE(own.ended("b", "radio_off", t0 + 3s));
  EXPECT_FALSE(own.ended("b", "radio_off", t0 + 4s));
  // Ended well: nothing, and forgotten.
  EXPECT_EQ(own.asked("c", t0), "");
  EXPECT_FALSE(own.ended("c", "", t0 + 1s));
  EXPECT_FALSE(own.ended("c", "busy", t0 + 2s));
  // Older than 300 s: forgotten.
  EXPECT_EQ(own.asked("d", t0), "");
  EXPECT_FALSE(own.ended("d", "busy", t0 + 301s));
  EXPECT_FALSE(own.ended("e", "busy", t0));
  EXPECT_EQ(own.asked("e", t0 + 301s), "");
}

TEST(DeskBlockState, SinceMovesOnlyWithTheReason) {
  deskBlockState st;
  const Time t0 = Time::FromUnix(1800000000);
  EXPECT_EQ(st.update("", t0), std::make_pair(std::string(""), t0));
  EXPECT_EQ(st.update("", t0.Add(5s)).second, t0);
  EXPECT_EQ(st.update("bloq.pc.semwss", t0.Add(6s)).second, t0.Add(6s));
  EXPECT_EQ(st.update("bloq.pc.semwss", t0.Add(9s)).second, t0.Add(6s));
  EXPECT_EQ(st.update("", t0.Add(10s)), std::make_pair(std::string(""), t0.Add(10s)));
}

TEST(DeskReply, ViewShowsOptionalKeysOnlyWhenSet) {
  deskReply r;
  r.OK = true;
  r.Code = "ok";
  EXPECT_EQ(r.view(), (json{{"ok", true}, {"code", "ok"}, {"error", ""}, {"commandId", ""}}));
  r.Data = json{{"items", json::array()}};
  r.RetryAfterMs = 1500;
  r.PlayFailed = "busy";
  EXPECT_EQ(r.view()["data"], (json{{"items", json::array()}}));
  EXPECT_EQ(r.view()["retryAfterMs"], 1500.0);
  EXPECT_EQ(r.view()["playFailed"], "busy");
}

// ---- against the fake server ----

// The desk panel as the session sees it: a "deskAppUI" with "deskRequests"
// true enables requests until the link drops.
class testDesk : public deskLink {
public:
  void Apply(const Context&, std::string_view message) override {
    auto m = json::parse(message, nullptr, false);
    enabled = m.is_object() && m.value("deskRequests", false);
  }
  void ClearDeskRequests() override { enabled = false; }
  bool DeskRequests() override { return enabled; }
  std::atomic<bool> enabled{false};
};

class DeskRequests : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs.Start());
    auto log = NewRadioLog(dir.Path(), "uid-test-1");
    ASSERT_TRUE(log);
    trace = *log;
    rig = std::make_unique<SessionRig>(testing::testNet(fs), fs.URL("wss"), trace);
    RadioSyncTestPeer::SetDesk(*rig->sync, desk);
    RadioSyncTestPeer::Tuning(*rig->sync).pingEvery = 1h;
    RadioSyncTestPeer::Tuning(*rig->sync).clock = [this] { return Time::FromUnixMilli(clockMs.load()); };
    RadioSyncTestPeer::Tuning(*rig->sync).steadyClock = [this] { return Context::Clock::time_point(std::chrono::milliseconds(clockMs.load())); };
  }
  void connect(bool enable = true) {
    rig->start();
    ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
    if (enable) {
      ASSERT_TRUE(fs.Send(json{{"type", "deskAppUI"}, {"deskRequests", true}}));
      ASSERT_TRUE(eventually([&] { return rig->sync->DeskReady(); }));
    }
  }
  json requests(size_t n) {
    EXPECT_TRUE(fs.WaitFor([&](const json&) { return fs.Messages("deskRequest").size() >= n; }));
    return fs.Messages("deskRequest");
  }
  std::future<deskReply> ask(std::string op, std::optional<json> data = std::nullopt) {
    return std::async(std::launch::async, [this, op, data] { return rig->sync->DeskRequest(Context::Background(), op, data); });
  }
  void answer(const json& req, json reply) {
    reply["type"] = "deskResponse";
    reply["requestId"] = req["requestId"];
    ASSERT_TRUE(fs.Send(reply));
  }

  FakeServer fs;
  testing::TempDir dir;
  RadioLog trace;
  std::shared_ptr<testDesk> desk = std::make_shared<testDesk>();
  // Read by the session's clock on its thread: outlives the rig.
  std::atomic<int64_t> clockMs{1800000000000};
  std::unique_ptr<SessionRig> rig;
};

TEST_F(DeskRequests, TheGateWaitsFiveSecondsForThePanelThenSaysNoService) {
  EXPECT_EQ(rig->sync->DeskBlock(), "bloq.pc.semwss");  // no link yet
  connect(false);
  EXPECT_EQ(rig->sync->DeskBlock(), "bloq.pc.semwss");
  clockMs += 4900;
  EXPECT_EQ(rig->sync->DeskBlock(), "bloq.pc.semwss");
  clockMs += 100;
  EXPECT_EQ(rig->sync->DeskBlock(), "bloq.pc.semservico");
  EXPECT_FALSE(rig->sync->DeskReady());
  auto r = rig->sync->DeskRequest(Context::Background(), "alerta.play", json{{"buttonId", "b1"}});
  EXPECT_EQ(r.Code, "sem_servico");
  EXPECT_EQ(r.Error, "Ações indisponíveis no momento.");

  ASSERT_TRUE(fs.Send(json{{"type", "deskAppUI"}, {"deskRequests", true}}));
  ASSERT_TRUE(eventually([&] { return rig->sync->DeskBlock().empty(); }));
  EXPECT_TRUE(rig->sync->DeskReady());
  EXPECT_EQ(fs.Messages("deskRequest").size(), 0u);
}

TEST_F(DeskRequests, RoundTripWithStrippedDataAndCountedIds) {
  connect();
  auto first = ask("alerta.play", json{{"buttonId", "b1"}, {"imageUrl", "https://x/i.png"}, {"storeId", 9},
                                       {"source", "usb"}, {"hardwareUUID", "spoof"}});
  auto req = requests(1)[0];
  EXPECT_EQ(req, (json{{"type", "deskRequest"}, {"requestId", req["requestId"]}, {"op", "alerta.play"},
                       {"data", {{"buttonId", "b1"}, {"source", "usb"}}}}));
  const std::string id = req["requestId"];
  EXPECT_TRUE(id.starts_with("uid-test-1-")) << id;
  EXPECT_TRUE(id.ends_with("-1")) << id;
  answer(req, {{"ok", true}, {"code", "ok"}, {"commandId", "k1"}, {"data", {{"queued", 1}}}, {"retryAfterMs", 0}});
  auto r = first.get();
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.RequestID, id);
  EXPECT_EQ(r.CommandID, "k1");
  EXPECT_EQ(r.PlayFailed, "");
  EXPECT_EQ(r.view(), (json{{"ok", true}, {"code", "ok"}, {"error", ""}, {"commandId", "k1"}, {"data", {{"queued", 1}}}}));

  auto second = ask("oferta.list");
  auto req2 = requests(2)[1];
  EXPECT_TRUE(req2["requestId"].get<std::string>().ends_with("-2"));
  EXPECT_EQ(req2["data"], json::object());
  answer(req2, {{"ok", false}, {"code", "negado"}, {"error", "Sem permissão"}, {"retryAfterMs", 2500}});
  auto r2 = second.get();
  EXPECT_FALSE(r2.OK);
  EXPECT_EQ(r2.Error, "Sem permissão");
  EXPECT_EQ(r2.RetryAfterMs, 2500);
}

TEST_F(DeskRequests, RefusedBeforeAnyTraffic) {
  EXPECT_EQ(rig->sync->DeskRequest(Context::Background(), "alerta.play", std::nullopt).Code, "sem_conexao");
  connect();
  auto r = rig->sync->DeskRequest(Context::Background(), "oferta.archive", std::nullopt);
  EXPECT_EQ(r.Code, "invalid");
  EXPECT_EQ(r.Error, "operação desconhecida");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(fs.Messages("deskRequest").size(), 0u);
}

TEST_F(DeskRequests, NoAnswerInTimeGivesNoConnectionAndTheLateAnswerIsTraced) {
  RadioSyncTestPeer::Tuning(*rig->sync).deskTimeout = 300ms;
  connect();
  auto r = rig->sync->DeskRequest(Context::Background(), "aviso.activateToday", json{{"id", 4}});
  EXPECT_EQ(r.Code, "sem_conexao");
  EXPECT_EQ(r.Error, "Sem conexão com o servidor. Tente de novo.");
  EXPECT_EQ(r.RequestID, "");
  auto req = requests(1)[0];
  answer(req, {{"ok", true}, {"commandId", "late"}});
  const std::string session = trace.Dir() + "/session.jsonl";
  ASSERT_TRUE(eventually([&] { return testing::fileText(session).find("wss.deskResponse.late") != std::string::npos; }));
  EXPECT_NE(testing::fileText(session).find(req["requestId"].get<std::string>()), std::string::npos);
}

TEST_F(DeskRequests, DroppingTheLinkAnswersTheWaitingRequestAndBlocksUntilThePanelReturns) {
  connect();
  auto waiting = ask("chamada.create", json{{"text", "Carro ABC"}});
  requests(1);
  ASSERT_TRUE(fs.Fault(json{{"name", "reset"}}));
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  auto r = waiting.get();
  EXPECT_EQ(r.Code, "sem_conexao");
  EXPECT_FALSE(r.OK);
  ASSERT_TRUE(fs.WaitFor([](const json& recs) {
    int n = 0;
    for (auto& x : recs) n += x["kind"] == "connect";
    return n == 2;
  }));
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync) && !RadioSyncTestPeer::LinkDown(*rig->sync); }));
  EXPECT_FALSE(rig->sync->DeskReady());
  EXPECT_EQ(rig->sync->DeskRequest(Context::Background(), "alerta.play", std::nullopt).Code, "sem_servico");
}

TEST_F(DeskRequests, AFailureOfAnOwnCommandIsShownOnceAndOnlyWhenTheAnswerCameFirst) {
  std::mutex mu;
  std::vector<json> failures, changes;
  rig->sync->SetOnDeskFailed([&](const json& m) {
    std::lock_guard l(mu);
    failures.push_back(m);
  });
  rig->sync->SetOnDeskChanged([&](const json& m) {
    std::lock_guard l(mu);
    changes.push_back(m);
  });
  rig->sync->SetRemoteFn([](const json& msg) {
    if (msg.value("fail", false)) return remoteFail(errRadioOff());
    return json{{"ok", true}};
  });
  connect();

  // The command fails before the answer naming it arrives.
  ASSERT_TRUE(fs.Send(json{{"type", "remoteSet"}, {"commandId", "k1"}, {"fail", true}}));
  auto a = ask("alerta.play");
  ASSERT_TRUE(fs.WaitFor([](const json& r) {
    int n = 0;
    for (auto& x : r) n += x["kind"] == "message" && x["type"] == "remoteAck" && x["data"]["stage"] == "failed";
    return n == 1;
  }));
  answer(requests(1)[0], {{"ok", true}, {"commandId", "k1"}});
  EXPECT_EQ(a.get().PlayFailed, "radio_off");

  // The answer comes first, then the command fails: raised once.
  auto b = ask("alerta.play");
  answer(requests(2)[1], {{"ok", true}, {"commandId", "k2"}});
  EXPECT_EQ(b.get().PlayFailed, "");
  ASSERT_TRUE(fs.Send(json{{"type", "remoteSet"}, {"commandId", "k2"}, {"fail", true}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return !failures.empty();
  }));

  // One that ends well raises nothing.
  auto c = ask("alerta.play");
  answer(requests(3)[2], {{"ok", true}, {"commandId", "k3"}});
  c.get();
  ASSERT_TRUE(fs.Send(json{{"type", "remoteSet"}, {"commandId", "k3"}}));
  ASSERT_TRUE(fs.Send(json{{"type", "deskChanged"}, {"what", "ofertas"}}));
  ASSERT_TRUE(fs.Send("[1,2]"));  // not an object: ignored
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return !changes.empty();
  }));
  std::lock_guard l(mu);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], (json{{"commandId", "k2"}, {"code", "radio_off"}}));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (json{{"type", "deskChanged"}, {"what", "ofertas"}}));
}

}  // namespace
}  // namespace radio
