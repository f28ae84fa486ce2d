#include "serverlink/ws_conn.h"

#include <gtest/gtest.h>

#include "serverlink/link_rig_test.h"
#include "serverlink/tls_session_cache.h"
#include "serverlink/relay_net.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

class WsConnTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(fs.Start()); }
  FakeServer fs;
};

Result<std::shared_ptr<wsConn>> dial(relayNet& net, const std::string& url, Duration limit = 15s,
                                     const Context& ctx = Context::Background()) {
  net.setActive(url);
  auto d = net.dialer(url);
  d.handshakeTimeout = limit;
  return d.Dial(ctx, url);
}

TEST_F(WsConnTest, TalksOverEveryKindOfEndpoint) {
  auto net = testing::testNet(fs);
  // Our own server with a CA-signed certificate, a pinned relay whose
  // certificate is self-signed and long expired, and plain ws.
  for (const char* listener : {"wss", "relay", "ws"}) {
    auto c = dial(*net, fs.URL(listener));
    ASSERT_TRUE(c.has_value()) << listener << ": " << c.error().Text();
    ASSERT_TRUE((*c)->WriteText(R"({"type":"register"})"));
    auto m = (*c)->ReadMessage();
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_NE(m->find("\"registered\""), std::string::npos);
  }
}

TEST_F(WsConnTest, RefusesAnUnpinnedRelayBeforeTheUpgradeRequest) {
  auto net = testing::testNet(fs);
  auto c = dial(*net, fs.URL("unpinned"));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "relay pin mismatch");
  // Its certificate is valid for the CA: only the key decides.
  EXPECT_TRUE(fs.Kind("upgrade").empty());
}

TEST_F(WsConnTest, OrdinaryChecksForOurOwnServer) {
  // Without the test CA the certificate of "localhost" is not trusted, even
  // when its key happens to be pinned: pins apply to relays only.
  auto net = std::make_shared<relayNet>(
      relayNetOptions{.pins = *decodePins({fs.Pin("localhost")}), .publicDomain = "localhost", .caFile = ""});
  auto c = dial(*net, fs.URL("wss"));
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().Text().find("certificate verify failed"), std::string::npos) << c.error().Text();

  // The relay's self-signed certificate without its pin being active fails
  // the ordinary checks too.
  auto net2 = testing::testNet(fs);
  auto d = net2->dialer(fs.URL("relay"));  // nothing active: not pinned
  ASSERT_FALSE(d.pinned);
  EXPECT_FALSE(d.Dial(Context::Background(), fs.URL("relay")).has_value());
  EXPECT_TRUE(fs.Kind("upgrade").empty());
}

TEST_F(WsConnTest, HandshakeLimitAndCancellationEndADial) {
  auto net = testing::testNet(fs);
  auto t0 = std::chrono::steady_clock::now();
  auto c = dial(*net, fs.URL("blackhole"), 300ms);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "dial: handshake timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  c = dial(*net, fs.URL("blackhole"), 15s, ctx);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "context canceled");
}

TEST_F(WsConnTest, ReadDeadlineMovesWithPongs) {
  auto net = testing::testNet(fs);
  auto c = dial(*net, fs.URL("ws"));
  ASSERT_TRUE(c.has_value());
  auto conn = *c;
  std::atomic<int> pongs{0};
  conn->SetPongHandler([&](std::string_view) {
    pongs++;
    conn->SetReadDeadline(std::chrono::steady_clock::now() + 400ms);
    return Result<>{};
  });
  conn->SetReadDeadline(std::chrono::steady_clock::now() + 400ms);
  std::jthread pinger([&](std::stop_token st) {
    for (int i = 0; i < 8 && !st.stop_requested(); ++i) {
      std::this_thread::sleep_for(100ms);
      (void)conn->WritePing("", 5s);
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  auto m = conn->ReadMessage();
  // Pongs for about 800 ms kept the read alive past its first 400 ms.
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Code(), radio::ErrorCode::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 700ms);
  EXPECT_GE(pongs.load(), 5);
  // Once the deadline has passed the next read fails at once.
  EXPECT_FALSE(conn->ReadMessage().has_value());
}

TEST_F(WsConnTest, InboundMessagesAreCappedAt32MiB) {
  auto net = testing::testNet(fs);
  auto c = dial(*net, fs.URL("ws"));
  ASSERT_TRUE(c.has_value());
  (*c)->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(fs.Fault({{"name", "big"}, {"size", kMaxInboundMessage}}));
  auto m = (*c)->ReadMessage();
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->size(), kMaxInboundMessage);

  ASSERT_TRUE(fs.Fault({{"name", "big"}, {"size", kMaxInboundMessage + 1}}));
  m = (*c)->ReadMessage();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Code(), radio::ErrorCode::TooBig);
}

TEST_F(WsConnTest, CloseEndsAWaitingReadAndLaterWrites) {
  auto net = testing::testNet(fs);
  auto c = dial(*net, fs.URL("wss"));
  ASSERT_TRUE(c.has_value());
  std::jthread closer([conn = *c] {
    std::this_thread::sleep_for(100ms);
    conn->Close();
  });
  EXPECT_FALSE((*c)->ReadMessage().has_value());
  EXPECT_FALSE((*c)->WriteText("{}").has_value());
  // No close frame: the server sees the connection just go.
  EXPECT_TRUE(fs.WaitFor([](const nlohmann::json& r) {
    for (auto& x : r)
      if (x["kind"] == "disconnect") return true;
    return false;
  }));
}

TEST_F(WsConnTest, RelaySessionsAreKeptForResumption) {
  auto net = testing::testNet(fs);
  ASSERT_TRUE(dial(*net, fs.URL("relay")).has_value());
  ASSERT_TRUE(eventually([&] { return net->cache().size() == 1; }, 5s));
  ASSERT_TRUE(dial(*net, fs.URL("relay")).has_value());
  EXPECT_EQ(net->cache().size(), 1u);
}

}  // namespace
}  // namespace radio
