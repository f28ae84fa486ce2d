// The relay's key is checked inside the TLS handshake of every pinned
// connection, WebSocket dials and HTTPS requests alike, and both kinds share
// one session cache. Against a relay of the test's own on loopback that
// tells how each handshake ended on its side and whether it resumed.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "serverlink/relay_net.h"
#include "serverlink/tls_session_cache.h"
#include "testing/eventually.h"

namespace radio {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A self-signed P-256 certificate made for one test, and its key's pin.
struct relayIdentity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  relayIdentity() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("relay.test"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~relayIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  relayIdentity(const relayIdentity&) = delete;
  relayIdentity& operator=(const relayIdentity&) = delete;

  std::string pin() const {
    unsigned char* der = nullptr;
    int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    unsigned char h[32];
    SHA256(der, static_cast<size_t>(n), h);
    OPENSSL_free(der);
    unsigned char b64[64];
    int m = EVP_EncodeBlock(b64, h, 32);
    return std::string(reinterpret_cast<const char*>(b64), static_cast<size_t>(m));
  }
};

// A relay on loopback speaking one TLS version. Every connection runs on a
// thread of its own: the handshake, then a WebSocket upgrade (held open
// until the client goes) or one plain GET answered "ok". The relay notes
// how each handshake ended and whether it resumed a session.
class loopbackRelay {
public:
  struct handshake {
    bool completed = false;
    bool resumed = false;
    std::string error;
  };

  explicit loopbackRelay(int tlsVersion) : tls_(asio::ssl::context::tls_server) {
    SSL_CTX* ctx = tls_.native_handle();
    SSL_CTX_set_min_proto_version(ctx, tlsVersion);
    SSL_CTX_set_max_proto_version(ctx, tlsVersion);
    SSL_CTX_use_certificate(ctx, id_.cert);
    SSL_CTX_use_PrivateKey(ctx, id_.key);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { acceptLoop(); });
  }

  ~loopbackRelay() {
    stopping_ = true;
    // A connection of our own wakes the blocking accept.
    {
      boost::system::error_code ec;
      tcp::socket wake(ioc_);
      wake.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    accepting_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
  }

  std::string pin() const { return id_.pin(); }
  std::string url(const char* scheme, const char* path = "/") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<handshake> handshakes() {
    std::lock_guard lock(mu_);
    return handshakes_;
  }
  bool waitHandshakes(size_t n) {
    return eventually([&] { return handshakes().size() >= n; }, 20s);
  }

private:
  void acceptLoop() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket sock(ioc_);
      acceptor_.accept(sock, ec);
      if (stopping_) return;
      if (ec) continue;
      std::lock_guard lock(mu_);
      fds_.push_back(sock.native_handle());
      conns_.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket sock) {
    beast::ssl_stream<tcp::socket> stream(std::move(sock), tls_);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    {
      std::lock_guard lock(mu_);
      handshakes_.push_back({!ec, !ec && SSL_session_reused(stream.native_handle()) == 1, ec ? ec.message() : ""});
    }
    if (ec) return;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(stream, buf, req, ec);
    if (ec) return;
    if (websocket::is_upgrade(req)) {
      websocket::stream<beast::ssl_stream<tcp::socket>&> ws(stream);
      ws.accept(req, ec);
      while (!ec) ws.read(buf, ec);
      return;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.body() = "ok";
    res.keep_alive(false);
    res.prepare_payload();
    http::write(stream, res, ec);
    stream.shutdown(ec);
  }

  relayIdentity id_;
  asio::io_context ioc_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_{ioc_};
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> conns_;
  std::vector<handshake> handshakes_;
};

// A transport that pins `pin`, with the relay as its active origin.
std::shared_ptr<relayNet> pinning(const std::string& pin, loopbackRelay& relay) {
  auto pins = decodePins({pin});
  EXPECT_TRUE(pins.has_value());
  auto net = std::make_shared<relayNet>(
      relayNetOptions{.pins = pins.value_or(std::vector<pinHash>{}), .publicDomain = "brisvane-radio.test"});
  EXPECT_NE(net->setActive(relay.url("wss")), "");
  return net;
}

Result<std::shared_ptr<wsConn>> dial(relayNet& net, const std::string& url) {
  auto d = net.dialer(url);
  EXPECT_TRUE(d.pinned);
  return d.Dial(Context::Background(), url);
}

Result<std::string> get(relayNet& net, const std::string& url) {
  auto r = net.client(20s).Get(Context::Background(), url);
  if (!r) return Fail(r.error());
  return (*r)->ReadAll();
}

struct version {
  const char* name;
  int tls;
};
const version kVersions[] = {{"TLS 1.3", TLS1_3_VERSION}, {"TLS 1.2", TLS1_2_VERSION}};

TEST(RelayTLS, AKeyOutsideThePinsFailsTheHandshakeOnTheRelaysSide) {
  relayIdentity other;
  for (const auto& v : kVersions) {
    SCOPED_TRACE(v.name);
    loopbackRelay relay(v.tls);
    auto net = pinning(other.pin(), relay);

    auto c = dial(*net, relay.url("wss"));
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().Text(), "relay pin mismatch");

    auto body = get(*net, relay.url("https", "/media/1.mp3"));
    ASSERT_FALSE(body.has_value());
    EXPECT_NE(body.error().Text().find("relay pin mismatch"), std::string::npos) << body.error().Text();

    ASSERT_TRUE(relay.waitHandshakes(2));
    for (const auto& h : relay.handshakes()) {
      EXPECT_FALSE(h.completed) << "the relay holds a session with a client that refused its key";
      EXPECT_NE(h.error, "");
    }
    // Nothing from the refused relay can be resumed later.
    EXPECT_EQ(net->cache().size(), 0u);
  }
}

// A session made by either kind of pinned connection is resumed by the
// other: a download after the WebSocket dial, a dial after a download.
TEST(RelayTLS, DialsAndDownloadsResumeEachOthersSessions) {
  for (const auto& v : kVersions) {
    SCOPED_TRACE(v.name);
    loopbackRelay relay(v.tls);

    auto net = pinning(relay.pin(), relay);
    auto c = dial(*net, relay.url("wss"));
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    ASSERT_TRUE(eventually([&] { return net->cache().size() == 1; }, 5s));
    // The download runs while the WebSocket session is open.
    auto body = get(*net, relay.url("https", "/media/1.mp3"));
    ASSERT_TRUE(body.has_value()) << body.error().Text();
    EXPECT_EQ(*body, "ok");
    (*c)->Close();

    auto fresh = pinning(relay.pin(), relay);
    body = get(*fresh, relay.url("https", "/media/2.mp3"));
    ASSERT_TRUE(body.has_value()) << body.error().Text();
    ASSERT_TRUE(eventually([&] { return fresh->cache().size() == 1; }, 5s));
    c = dial(*fresh, relay.url("wss"));
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    (*c)->Close();

    ASSERT_TRUE(relay.waitHandshakes(4));
    auto hs = relay.handshakes();
    std::vector<bool> resumed;
    for (const auto& h : hs) {
      EXPECT_TRUE(h.completed) << h.error;
      resumed.push_back(h.resumed);
    }
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, false, true}))
        << "dial, download after it, download on a fresh transport, dial after it";
  }
}

}  // namespace
}  // namespace radio
