#pragma once

// The session's published connection and its send path: the live WebSocket
// (or none), the URL it was dialled at, the cancel of a dial under way, the
// registration flag, the connection being abandoned for a server switch and
// the link statistics.
//
// Threads: the session loop publishes and clears the connection and the
// dial; every sender (the reader, the keepalive, the flush and background
// tasks, the page's workers) reads it and writes through `send`.
//
// Locks, never held together:
//   connMu_   the connection, its URL and the dial's cancel; held for no I/O
//             and for no call out, except the closer `leave` hands the
//             connection to (it only starts a task).
//   writeMu_  held across every socket write, so each message goes whole and
//             in order; the report batches (sessionReports) that must change
//             with their write are guarded by it too, through `lockWrites`.
//             Taken before the database's locks (a batch is listed under it).
// The statistics have their own lock (connStats).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "serverlink/conn_stats.h"

namespace radio {

class wsConn;

class linkConnection {
public:
  explicit linkConnection(std::string uid) : uid_(std::move(uid)) {}
  linkConnection(const linkConnection&) = delete;
  linkConnection& operator=(const linkConnection&) = delete;

  // The envelope every sent message starts from: "type", "hardwareUUID" and
  // "uuid".
  nlohmann::json envelope(std::string_view type) const;
  // Writes one JSON text message under the write lock; "sem ligação"
  // without a connection.
  Result<> send(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg);
  Result<> getData(const std::shared_ptr<wsConn>& c, std::string_view endpoint);
  Result<> getDeskAppUI(const std::shared_ptr<wsConn>& c);
  // The write lock, for a write that must go together with a change of the
  // state it guards (a report batch), or for a ping frame.
  std::unique_lock<std::mutex> lockWrites() { return std::unique_lock(writeMu_); }
  // The write lock when free at once; not owned while a write runs.
  std::unique_lock<std::mutex> tryLockWrites() { return std::unique_lock(writeMu_, std::try_to_lock); }

  // The published connection; null when none.
  std::shared_ptr<wsConn> current();
  void publish(std::shared_ptr<wsConn> c);
  // The URL of the last connection dialled.
  std::string url();
  void setURL(std::string url);
  // The URL of the live connection; none without one.
  std::optional<std::string> liveURL();
  // The cancel of the dial under way; none between dials.
  void setDialCancel(std::optional<CancelFunc> cancel);
  // Hands the live connection to `closer` after marking it as being
  // abandoned, or else cancels the dial under way; under connMu_, so no
  // connection is published meanwhile.
  void leave(const std::function<void(const std::shared_ptr<wsConn>&)>& closer);
  // Whether `c` is the connection being abandoned; no batch goes on it.
  bool leaving(const std::shared_ptr<wsConn>& c) const { return switching_.load() == c; }
  void clearLeaving() { switching_.store(nullptr); }

  // A registration reply came on the current connection.
  bool registered() const { return registered_.load(); }
  void setRegistered(bool yes) { registered_.store(yes); }

  connStats& stats() { return stats_; }

private:
  friend struct RadioSyncTestPeer;

  const std::string uid_;
  std::mutex connMu_;
  std::shared_ptr<wsConn> conn_;          // connMu_
  std::string connURL_;                   // connMu_
  std::optional<CancelFunc> dialCancel_;  // connMu_
  std::mutex writeMu_;
  std::atomic<bool> registered_{false};
  std::atomic<std::shared_ptr<wsConn>> switching_;
  connStats stats_;
};

}  // namespace radio
