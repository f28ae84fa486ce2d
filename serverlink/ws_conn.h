#pragma once

// One WebSocket connection of the session. Its I/O runs on a thread of its
// own (Asio, async with timers); callers get blocking calls that post to it,
// so one TLS stream is never touched by two threads.
//
// Writes are not serialised here: the session holds its writeMu around every
// write (text messages and ping frames), and reading stays on one task.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace radio {

// Inbound messages above this size close the connection.
inline constexpr size_t kMaxInboundMessage = size_t{32} << 20;

class wsConn {
public:
  using Clock = std::chrono::steady_clock;
  virtual ~wsConn() = default;

  // Writes one text message; blocks until written or the connection fails.
  // No deadline: a blocked socket holds the writer until it breaks.
  virtual Result<> WriteText(std::string_view text) = 0;
  // Writes a ping frame; a write that does not finish within `deadline`
  // breaks the connection.
  virtual Result<> WritePing(std::string_view data, Duration deadline) = 0;
  // Waits for the next whole message (text or binary). Fails once the read
  // deadline passes, on a message above kMaxInboundMessage (code "too_big"),
  // or when the connection breaks or is closed.
  virtual Result<std::string> ReadMessage() = 0;
  // Moves the read deadline; any thread, including the pong handler.
  virtual void SetReadDeadline(Clock::time_point t) = 0;
  // Called on the I/O thread for every pong frame with its data, while a
  // read waits. An error it returns is ignored.
  virtual void SetPongHandler(std::function<Result<>(std::string_view)> fn) = 0;
  // Drops the connection without a close frame. Any thread, idempotent;
  // waiting reads and writes fail.
  virtual void Close() = 0;
  // The URL dialled.
  virtual const std::string& URL() const = 0;
};

class relayNet;

// How one dial is made (see relayNet::dialer): a handshake limit, no proxy,
// and the TLS checks of the endpoint (pinned relay or ordinary).
struct wsDialer {
  Duration handshakeTimeout = std::chrono::seconds(15);
  bool pinned = false;
  std::shared_ptr<const relayNet> net;

  // Dials ws:// or wss:// `url`; the context's end or deadline aborts it.
  Result<std::shared_ptr<wsConn>> Dial(const Context& ctx, std::string_view url) const;
};

}  // namespace radio
