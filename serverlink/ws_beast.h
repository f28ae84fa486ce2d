#pragma once

// The Beast side of a WebSocket connection, shared by the two files that
// instantiate it: ws_conn_plain.cc (TCP) and ws_conn_tls.cc (TLS over TCP).
// Each stream type is a large template instantiation of its own; in two
// files they compile side by side. Only those two files include this.

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "serverlink/relay_net.h"
#include "serverlink/tls_session_cache.h"
#include "serverlink/ws_dial.h"

namespace radio::wsbeast {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

inline Error ioError(std::string_view step, const error_code& ec) {
  if (ec == websocket::error::message_too_big)
    return Error(fmt::format("{}: mensagem acima de {} bytes", step, kMaxInboundMessage), radio::ErrorCode::TooBig);
  if (ec == websocket::error::closed) return Error(fmt::format("{}: websocket: close sent", step), radio::ErrorCode::Unavailable);
  return Error(fmt::format("{}: {}", step, ec.message()));
}

inline bool isIPAddress(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Steady-clock instants stored in an atomic as nanoseconds.
inline int64_t ticks(wsConn::Clock::time_point t) { return t.time_since_epoch().count(); }
inline wsConn::Clock::time_point fromTicks(int64_t n) { return wsConn::Clock::time_point(wsConn::Clock::duration(n)); }

// One connection over a stream type: plain TCP or TLS over TCP. Every
// operation on the stream runs on the connection's own I/O thread.
template <class Next>
class beastConn final : public wsConn {
public:
  explicit beastConn(std::string url) : url_(std::move(url)) {}

  ~beastConn() override {
    Close();
    guard_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // Builds the stream and starts the I/O thread.
  template <class... A>
  void start(A&&... args) {
    ws_.emplace(ioc_, std::forward<A>(args)...);
    thread_ = std::thread([this] { ioc_.run(); });
  }

  websocket::stream<Next>& ws() { return *ws_; }
  asio::io_context& ioc() { return ioc_; }

  // Runs f on the I/O thread with a completion that fulfils the result.
  template <class T, class F>
  Result<T> onIO(F f) {
    std::promise<Result<T>> p;
    auto fut = p.get_future();
    asio::post(ioc_, [&] { f([&p](Result<T> r) { p.set_value(std::move(r)); }); });
    return fut.get();
  }

  Result<> WriteText(std::string_view text) override {
    std::string buf(text);
    return onIO<void>([&](auto done) {
      ws_->text(true);
      ws_->async_write(asio::buffer(buf), [done](error_code ec, size_t) {
        if (ec) done(Fail(ioError("write", ec)));
        else done({});
      });
    });
  }

  Result<> WritePing(std::string_view data, Duration deadline) override {
    websocket::ping_data pd(data.data(), data.data() + std::min<size_t>(data.size(), 125));
    asio::steady_timer timer(ioc_);
    auto expired = std::make_shared<bool>(false);
    return onIO<void>([&](auto done) {
      timer.expires_after(deadline);
      timer.async_wait([this, expired](error_code ec) {
        if (ec) return;
        *expired = true;
        closeNow();
      });
      ws_->async_ping(pd, [done, &timer, expired](error_code ec) {
        timer.cancel();
        if (*expired) done(Fail(Error("write ping: i/o timeout", radio::ErrorCode::Timeout)));
        else if (ec) done(Fail(ioError("write ping", ec)));
        else done({});
      });
    });
  }

  Result<std::string> ReadMessage() override {
    if (Clock::now() >= fromTicks(deadline_.load())) {
      Close();
      return Fail(Error("read: i/o timeout", radio::ErrorCode::Timeout));
    }
    return onIO<std::string>([&](auto done) {
      readTimedOut_ = false;
      armReadTimer();
      buffer_.clear();
      ws_->async_read(buffer_, [this, done](error_code ec, size_t) {
        readTimer_.cancel();
        if (readTimedOut_) return done(Fail(Error("read: i/o timeout", radio::ErrorCode::Timeout)));
        if (ec) return done(Fail(ioError("read", ec)));
        auto data = buffer_.cdata();
        std::string msg(static_cast<const char*>(data.data()), data.size());
        buffer_.consume(buffer_.size());
        done(std::move(msg));
      });
    });
  }

  void SetReadDeadline(Clock::time_point t) override { deadline_.store(ticks(t)); }

  void SetPongHandler(std::function<Result<>(std::string_view)> fn) override {
    std::lock_guard lock(pongMu_);
    pong_ = std::move(fn);
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    asio::post(ioc_, [this] { closeNow(); });
  }

  const std::string& URL() const override { return url_; }

  // Closes the socket on the I/O thread; every pending operation fails.
  void closeNow() {
    closed_ = true;
    error_code ec;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws_).socket().close(ec);
    readTimer_.cancel();
  }

  // Called once the handshake is done: deadlines are ours from now on.
  void ready() {
    beast::get_lowest_layer(*ws_).expires_never();
    websocket::stream_base::timeout t;
    t.handshake_timeout = websocket::stream_base::none();
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_->set_option(t);
    ws_->read_message_max(kMaxInboundMessage);
    ws_->auto_fragment(false);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::function<Result<>(std::string_view)> fn;
      {
        std::lock_guard lock(pongMu_);
        fn = pong_;
      }
      if (fn) (void)fn(std::string_view(payload.data(), payload.size()));
    });
  }

private:
  // The read timer follows the deadline: when it fires early because the
  // deadline moved, it waits again.
  void armReadTimer() {
    readTimer_.expires_at(fromTicks(deadline_.load()));
    readTimer_.async_wait([this](error_code ec) {
      if (ec) return;
      if (Clock::now() < fromTicks(deadline_.load())) return armReadTimer();
      readTimedOut_ = true;
      closeNow();
    });
  }

  std::string url_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{ioc_.get_executor()};
  std::optional<websocket::stream<Next>> ws_;
  std::thread thread_;
  beast::flat_buffer buffer_;
  asio::steady_timer readTimer_{ioc_};
  bool readTimedOut_ = false;
  std::atomic<int64_t> deadline_{ticks(Clock::time_point::max())};
  std::atomic<bool> closed_{false};
  std::mutex pongMu_;
  std::function<Result<>(std::string_view)> pong_;
};

using tlsNext = beast::ssl_stream<beast::tcp_stream>;
using plainNext = beast::tcp_stream;

// Runs the asynchronous steps of one dial on the connection's thread and
// waits for them, bounded by the handshake limit and the context. Handlers
// share their state through `st`, so one that runs late (a cancellation
// racing the end of the dial) finds it alive.
template <class Next>
Result<> runDial(beastConn<Next>& c, const dialTarget& t, const wsDialer& d, const Context& ctx) {
  using Clock = std::chrono::steady_clock;
  struct state {
    explicit state(asio::io_context& ioc) : timer(ioc), resolver(ioc) {}
    asio::steady_timer timer;
    tcp::resolver resolver;
    int aborted = 0;  // 1 timeout, 2 cancelled; I/O thread only
    bool ctxLimit = false;
    bool finished = false;
    std::promise<Result<>> p;
  };
  auto st = std::make_shared<state>(c.ioc());
  auto limit = Clock::now() + d.handshakeTimeout;
  if (auto dl = ctx.Deadline(); dl && *dl < limit) {
    limit = *dl;
    st->ctxLimit = true;
  }
  auto fut = st->p.get_future();
  beastConn<Next>* conn = &c;

  auto finish = [st](Result<> r) {
    if (st->finished) return;
    st->finished = true;
    st->timer.cancel();
    st->p.set_value(std::move(r));
  };
  auto stepErr = [st](std::string_view step, error_code ec) -> Error {
    if (st->aborted == 1)
      return st->ctxLimit ? Error("context deadline exceeded", radio::ErrorCode::Deadline) : Error("dial: handshake timeout", radio::ErrorCode::Timeout);
    if (st->aborted == 2) return Error("context canceled", radio::ErrorCode::Canceled);
    return ioError(step, ec);
  };
  auto abort = [st, conn](int why) {
    if (st->aborted || st->finished) return;
    st->aborted = why;
    st->resolver.cancel();
    conn->closeNow();
  };

  std::stop_callback onCancel(ctx.StopToken(), [&c, abort] { asio::post(c.ioc(), [abort] { abort(2); }); });

  asio::post(c.ioc(), [=, &t, &d, &ctx] {
    if (ctx.Done()) {
      st->aborted = 2;
      return finish(Fail(stepErr("dial", {})));
    }
    st->timer.expires_at(limit);
    st->timer.async_wait([abort](error_code ec) {
      if (!ec) abort(1);
    });
    // The target and dialer outlive the dial: Dial waits for `finish`, and
    // nothing below runs after it.
    st->resolver.async_resolve(t.host, t.port, [=, &t, &d](error_code ec, tcp::resolver::results_type res) {
      if (ec || st->aborted) return finish(Fail(stepErr("dial", ec)));
      beast::get_lowest_layer(conn->ws()).async_connect(res, [=, &t, &d](error_code ec, const tcp::endpoint&) {
        if (ec || st->aborted) return finish(Fail(stepErr("dial", ec)));
        auto upgrade = [=, &t] {
          conn->ws().async_handshake(t.hostHeader, t.target, [=](error_code ec) {
            if (ec || st->aborted) return finish(Fail(stepErr("websocket handshake", ec)));
            conn->ready();
            finish({});
          });
        };
        if constexpr (std::is_same_v<Next, tlsNext>) {
          SSL* ssl = conn->ws().next_layer().native_handle();
          if (!isIPAddress(t.host)) SSL_set_tlsext_host_name(ssl, t.host.c_str());
          if (d.pinned) {
            d.net->cache().prepare(ssl, t.origin);
          } else if (isIPAddress(t.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), t.host.c_str());
          } else {
            SSL_set1_host(ssl, t.host.c_str());
          }
          conn->ws().next_layer().async_handshake(asio::ssl::stream_base::client, [=, &d](error_code ec) {
            // The pinned context refuses a key outside the pins inside the
            // handshake: the relay sees it fail, and no session with it
            // exists or is cached.
            if (ec && !st->aborted && d.pinned && relayNet::pinRefused(conn->ws().next_layer().native_handle())) {
              conn->closeNow();
              return finish(Fail("relay pin mismatch"));
            }
            if (ec || st->aborted) return finish(Fail(stepErr("tls handshake", ec)));
            if (d.pinned) {
              // A resumed session skips the certificate exchange: its key is
              // checked here, before anything is sent, so a relay whose key
              // is not pinned never sees the upgrade request.
              if (auto v = d.net->verify(conn->ws().next_layer().native_handle()); !v) {
                conn->closeNow();
                return finish(Fail(v.error()));
              }
            }
            upgrade();
          });
        } else {
          (void)d;
          upgrade();
        }
      });
    });
  });
  return fut.get();
}

}  // namespace radio::wsbeast
