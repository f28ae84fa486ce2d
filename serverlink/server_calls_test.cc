#include "serverlink/server_calls.h"

#include <future>

#include <gtest/gtest.h>

#include "serverlink/link_rig_test.h"
#include "serverlink/radio_sync_peer_test.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeServer;
using testing::SessionRig;

TEST(RequestID, IsThirtyTwoLowerHexDigitsAndFresh) {
  const std::string a = requestID(), b = requestID();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(SynthReply, ErrorsAndTheirTexts) {
  struct {
    std::string raw, url, err;
  } cases[] = {
      {R"({"type":"synthCallReady","requestId":"r1","url":"https://x/a.mp3","checksum":"ab"})", "https://x/a.mp3", ""},
      {R"({"type":"synthCallReady","requestId":"r1","url":""})", "", "WSS sem url de voz"},
      {R"({"type":"synthCallError","requestId":"r1","url":"https://x/a.mp3","error":"cota"})", "https://x/a.mp3", "cota"},
      {R"({"type":"synthCallError","requestId":"r1","error":""})", "", "falha a gerar voz"},
  };
  for (const auto& c : cases) {
    auto r = parseSynthCallReply(c.raw);
    EXPECT_EQ(r.RequestID, "r1") << c.raw;
    EXPECT_EQ(r.URL, c.url) << c.raw;
    EXPECT_EQ(r.err ? r.err->Text() : "", c.err) << c.raw;
  }
  auto bad = parseSynthCallReply("{not json");
  EXPECT_TRUE(bad.err);
  EXPECT_EQ(bad.RequestID, "");
}

TEST(RewriteReply, RefusalsAndFilledTexts) {
  struct {
    std::string raw;
    bool ok, blocked;
    std::string text, speech;
  } cases[] = {
      {R"({"ok":true,"text":" Atenção ","speech":" Atenção, cliente "})", true, false, "Atenção", "Atenção, cliente"},
      {R"({"ok":true,"text":"Só texto","speech":""})", true, false, "Só texto", "Só texto"},
      {R"({"ok":true,"text":"","speech":"Só fala"})", true, false, "Só fala", "Só fala"},
      // The refusal as words, in any case, even with the flag false.
      {R"({"ok":true,"blocked":false,"speech":"bloqueado: conteúdo impróprio","text":"x"})", false, true, "", ""},
      {R"({"ok":true,"speech":"","text":"  Bloqueado por política"})", false, true, "", ""},
      {R"({"ok":false,"blocked":true,"speech":"a","text":"b"})", false, true, "b", "a"},
      // Only a leading refusal counts.
      {R"({"ok":true,"speech":"Nada bloqueado","text":"t"})", true, false, "t", "Nada bloqueado"},
  };
  for (const auto& c : cases) {
    auto r = parseRewriteCallReply(c.raw);
    EXPECT_EQ(r.OK, c.ok) << c.raw;
    EXPECT_EQ(r.Blocked, c.blocked) << c.raw;
    EXPECT_EQ(r.Text, c.text) << c.raw;
    EXPECT_EQ(r.Speech, c.speech) << c.raw;
  }
}

// ---- calls against the fake server ----

class ServerCalls : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs.Start());
    rig = std::make_unique<SessionRig>(testing::testNet(fs), fs.URL("wss"));
  }
  void connect() {
    rig->start();
    ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
  }
  // Waits until the server has received n requests of the type; their data.
  json requests(std::string_view type, size_t n) {
    EXPECT_TRUE(fs.WaitFor([&](const json&) { return fs.Messages(type).size() >= n; }));
    return fs.Messages(type);
  }
  size_t waiting() { return RadioSyncTestPeer::PendingServerCalls(*rig->sync); }

  FakeServer fs;
  std::unique_ptr<SessionRig> rig;
};

TEST_F(ServerCalls, SynthesisRoundTrip) {
  connect();
  auto call = std::async(std::launch::async, [&] {
    return rig->sync->SynthCall(Context::Background(), "Promoção de pães", "voz-1", "modelo-2");
  });
  auto req = requests("synthCall", 1)[0];
  EXPECT_EQ(req["speech"], "Promoção de pães");
  EXPECT_EQ(req["voiceId"], "voz-1");
  EXPECT_EQ(req["modelId"], "modelo-2");
  EXPECT_EQ(req["uuid"], "uid-test-1");
  EXPECT_EQ(req["hardwareUUID"], "uid-test-1");
  const std::string id = req["requestId"];
  EXPECT_EQ(id.size(), 32u);
  // A reply for another request is not taken.
  ASSERT_TRUE(fs.Send(json{{"type", "synthCallReady"}, {"requestId", "other"}, {"url", "https://x/other.mp3"}}));
  ASSERT_TRUE(fs.Send(
      json{{"type", "synthCallReady"}, {"requestId", id}, {"url", "https://x/a.mp3"}, {"checksum", "c0ffee"}}));
  auto got = call.get();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->URL, "https://x/a.mp3");
  EXPECT_EQ(got->Checksum, "c0ffee");
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(ServerCalls, ServerErrorReachesTheCaller) {
  connect();
  auto call = std::async(std::launch::async,
                         [&] { return rig->sync->SynthCall(Context::Background(), "x", "v", "m"); });
  const std::string id = requests("synthCall", 1)[0]["requestId"];
  ASSERT_TRUE(fs.Send(json{{"type", "synthCallError"}, {"requestId", id}, {"error", ""}}));
  auto got = call.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "falha a gerar voz");
}

// A reply with one member of the wrong type fails its caller at once
// instead of leaving it to its 50 s or 15 s limit.
TEST_F(ServerCalls, AMistypedReplyFailsTheWaitingCallAtOnce) {
  RadioSyncTestPeer::Tuning(*rig->sync).synthTimeout = 1h;
  RadioSyncTestPeer::Tuning(*rig->sync).rewriteTimeout = 1h;
  connect();
  // Ends the calls should the reply not: the guard, declared last, cancels
  // first, then the futures are joined, and the context they use goes last.
  Context ctx = Context::Background();
  CancelFunc cancel;
  std::tie(ctx, cancel) = WithCancel(Context::Background());
  std::future<Result<synthAudio>> synth;
  std::future<rewriteAnswer> rewrite;
  struct cancelOnExit {
    CancelFunc& c;
    ~cancelOnExit() { c(); }
  } guard{cancel};
  synth = std::async(std::launch::async, [&] { return rig->sync->SynthCall(ctx, "x", "v", "m"); });
  const std::string sid = requests("synthCall", 1)[0]["requestId"];
  ASSERT_TRUE(fs.Send(json{{"type", "synthCallReady"}, {"requestId", sid}, {"url", "https://x/a.mp3"}, {"checksum", 5}}));
  ASSERT_EQ(synth.wait_for(60s), std::future_status::ready);
  auto got = synth.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("checksum"), std::string::npos) << got.error().Text();

  rewrite = std::async(std::launch::async,
                       [&] { return rig->sync->RewriteCall(ctx, "recado", " Atenção ", std::nullopt); });
  const std::string rid = requests("rewriteCall", 1)[0]["requestId"];
  ASSERT_TRUE(fs.Send(json{{"type", "rewriteCallResult"}, {"requestId", rid}, {"ok", true}, {"text", 7}}));
  ASSERT_EQ(rewrite.wait_for(60s), std::future_status::ready);
  auto answer = rewrite.get();
  EXPECT_FALSE(answer.OK);
  EXPECT_EQ(answer.Text, "Atenção");
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(ServerCalls, DroppingTheLinkEndsEveryWaitingSynthesis) {
  connect();
  std::vector<std::future<Result<synthAudio>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async,
                               [&] { return rig->sync->SynthCall(Context::Background(), "x", "v", "m"); }));
  }
  auto reqs = requests("synthCall", 3);
  ASSERT_TRUE(fs.Fault(json{{"name", "reset"}}));
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(20s), std::future_status::ready);
    auto got = c.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "WSS desligado");
  }
  EXPECT_EQ(waiting(), 0u);

  // A reply to one of them on the next connection changes nothing.
  ASSERT_TRUE(fs.WaitFor([](const json& r) {
    int n = 0;
    for (auto& x : r) n += x["kind"] == "connect";
    return n == 2;
  }));
  ASSERT_TRUE(eventually([&] { return RadioSyncTestPeer::Registered(*rig->sync); }));
  ASSERT_TRUE(fs.Send(json{{"type", "synthCallReady"}, {"requestId", reqs[0]["requestId"]}, {"url", "https://x/a"}}));
  auto call = std::async(std::launch::async,
                         [&] { return rig->sync->SynthCall(Context::Background(), "y", "v", "m"); });
  const std::string id = requests("synthCall", 4)[3]["requestId"];
  ASSERT_TRUE(fs.Send(json{{"type", "synthCallReady"}, {"requestId", id}, {"url", "https://x/b"}}));
  auto got = call.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->URL, "https://x/b");
}

TEST_F(ServerCalls, ALateReplyAfterTheTimeLimitIsDropped) {
  RadioSyncTestPeer::Tuning(*rig->sync).synthTimeout = 300ms;
  RadioSyncTestPeer::Tuning(*rig->sync).rewriteTimeout = 300ms;
  connect();
  auto got = rig->sync->SynthCall(Context::Background(), "x", "v", "m");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "timeout a gerar voz no WSS");
  EXPECT_EQ(rig->sync->RewriteCall(Context::Background(), "vaga", " Carro ABC ", std::nullopt),
            (rewriteAnswer{"Carro ABC", "Carro ABC", false, false}));
  EXPECT_EQ(waiting(), 0u);
  const std::string id = requests("synthCall", 1)[0]["requestId"];
  ASSERT_TRUE(fs.Send(json{{"type", "synthCallReady"}, {"requestId", id}, {"url", "https://x/late"}}));
  // The session keeps working and the late reply is not held anywhere.
  ASSERT_TRUE(fs.Send(json{{"type", "rewriteCallResult"}, {"requestId", requests("rewriteCall", 1)[0]["requestId"]},
                           {"ok", true}, {"text", "late"}}));
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(rig->sync->WSState(), "up");
}

TEST_F(ServerCalls, TheCallersContextEndsTheWait) {
  connect();
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto call = std::async(std::launch::async, [&, c = ctx] { return rig->sync->SynthCall(c, "x", "v", "m"); });
  requests("synthCall", 1);
  cancel();
  auto got = call.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(radio::ErrorCode::Canceled)) << got.error().Text();
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(ServerCalls, WithoutALinkNothingIsAsked) {
  // Never started: no connection.
  auto got = rig->sync->SynthCall(Context::Background(), "x", "v", "m");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "sem ligação WSS para gerar voz");
  EXPECT_EQ(rig->sync->RewriteCall(Context::Background(), "vaga", "  placa  ", std::nullopt),
            (rewriteAnswer{"placa", "placa", false, false}));
}

TEST_F(ServerCalls, RewriteRoundTripAndRefusal) {
  connect();
  // A draft of blanks asks nothing.
  EXPECT_EQ(rig->sync->RewriteCall(Context::Background(), "vaga", "   ", std::nullopt), (rewriteAnswer{}));

  auto call = std::async(std::launch::async, [&] {
    return rig->sync->RewriteCall(Context::Background(), "vaga", "  carro azul placa abc  ",
                                  callValues{{"placa", "ABC1D23"}, {"cor", "azul"}});
  });
  auto req = requests("rewriteCall", 1)[0];
  EXPECT_EQ(req["kind"], "vaga");
  EXPECT_EQ(req["draft"], "carro azul placa abc");
  EXPECT_EQ(req["values"], (json{{"cor", "azul"}, {"placa", "ABC1D23"}}));
  ASSERT_TRUE(fs.Send(json{{"type", "rewriteCallResult"}, {"requestId", req["requestId"]}, {"ok", true},
                           {"text", "Carro azul, placa ABC"}, {"speech", ""}}));
  EXPECT_EQ(call.get(), (rewriteAnswer{"Carro azul, placa ABC", "Carro azul, placa ABC", true, false}));

  auto refused = std::async(std::launch::async, [&] {
    return rig->sync->RewriteCall(Context::Background(), "vaga", "algo", std::nullopt);
  });
  auto req2 = requests("rewriteCall", 2)[1];
  EXPECT_FALSE(req2.contains("values"));
  ASSERT_TRUE(fs.Send(json{{"type", "rewriteCallResult"}, {"requestId", req2["requestId"]}, {"ok", true},
                           {"blocked", false}, {"speech", "bloqueado: linguagem imprópria"}, {"text", "x"}}));
  EXPECT_EQ(refused.get(), (rewriteAnswer{"", "", false, true}));

  auto notOK = std::async(std::launch::async, [&] {
    return rig->sync->RewriteCall(Context::Background(), "vaga", "outro", std::nullopt);
  });
  auto req3 = requests("rewriteCall", 3)[2];
  ASSERT_TRUE(fs.Send(json{{"type", "rewriteCallResult"}, {"requestId", req3["requestId"]}, {"ok", false},
                           {"text", "ignorado"}}));
  EXPECT_EQ(notOK.get(), (rewriteAnswer{"outro", "outro", false, false}));
}

}  // namespace
}  // namespace radio
