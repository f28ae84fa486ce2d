#pragma once

// Desk requests: actions the store staff ask of the server (play an alert,
// create a call, manage offers and notices) sent as one "deskRequest" and
// answered by one "deskResponse"; the gate that says beforehand whether one
// can go; and the remote commands this radio itself caused, so that their
// failure reaches the staff once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "serverlink/reply_slot.h"

namespace radio {

class backgroundTasks;
class linkConnection;
struct sessionWiring;

// The answer to a desk request.
struct deskReply {
  std::string RequestID;
  bool OK = false;
  std::string Code;
  std::string Error;
  std::string CommandID;
  // The operation's answer data as sent; none when absent.
  std::optional<nlohmann::json> Data;
  double RetryAfterMs = 0;
  // Failure code of the started command when it failed before this answer.
  std::string PlayFailed;

  // What the page gets: "ok", "code", "error", "commandId", and "data",
  // "retryAfterMs", "playFailed" when set.
  nlohmann::json view() const;
};

// The 22 operations the server accepts.
bool deskAllowedOp(std::string_view op);
// Keys of the caller's data that never go to the server: identities, the
// actor and every URL.
bool deskStrippedKey(std::string_view key);

// "uid-<Unix ms>-<n>".
std::string deskRequestIDFor(std::string_view uid, int64_t unixMs, uint64_t n);

// The desk requests waiting for their answer.
class deskCallTable {
public:
  using slot = replySlot<deskReply>;
  std::shared_ptr<slot> add(const std::string& id);
  void drop(const std::string& id);
  // Puts the reply on its request's queue; false when none waits for it.
  bool deliver(deskReply reply);
  // Answers every waiting request with the template.
  void failAll(const deskReply& tmpl);
  uint64_t next() { return ++seq_; }

private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<slot>> pending_;
  std::atomic<uint64_t> seq_{0};
};

// Remote commands this radio caused, by command id, for 300 s of the
// steady clock. Called from the reader (answers) and the remote-command
// tasks (ends); `mu_` guards both maps.
class deskOwnTable {
public:
  using monoTime = std::chrono::steady_clock::time_point;
  // The answer naming the command arrived: the failure code when the
  // command already failed, else "" (and the command is remembered).
  std::string asked(const std::string& commandId, monoTime now);
  // The command ended with `code` ("" = no failure): true when a failure
  // of a remembered command must be shown.
  bool ended(const std::string& commandId, const std::string& code, monoTime now);

private:
  void pruneLocked(monoTime now);
  struct failure {
    std::string code;
    monoTime at;
  };
  std::mutex mu_;
  std::map<std::string, monoTime> mine_;
  std::map<std::string, failure> failed_;
};

// Why desk requests are blocked, and since when; kept by the program for
// the page.
class deskBlockState {
public:
  // Keeps the reason and, when it changed (or on the first call), its
  // start; gives both back.
  std::pair<std::string, Time> update(const std::string& reason, Time now);

private:
  std::mutex mu_;
  std::string reason_;
  Time since_;
};

// The session's desk requests, their gate and the commands this radio
// caused.
//
// Threads: Request from the page's workers and the keyboard listener, each
// blocking up to the desk wait; Ready and Block from any task; the message
// handlers and panelMessage from the reader; ended from the remote-command
// tasks; linkChanged and failAll from the session loop. The hooks are set
// before the session runs. Its tables have their own locks (deskCallTable,
// deskOwnTable), neither held across a send or a call out; the panel flag
// is atomic. It borrows the session's wiring, connection and background
// tasks, which outlive it; a send it starts is joined with those tasks.
class deskRequests {
public:
  deskRequests(sessionWiring& wiring, linkConnection& link, backgroundTasks& tasks)
      : w_(wiring), link_(link), tasks_(tasks) {}
  deskRequests(const deskRequests&) = delete;
  deskRequests& operator=(const deskRequests&) = delete;

  void SetOnChanged(std::function<void(const nlohmann::json&)> fn) { onChanged_ = std::move(fn); }
  void SetOnFailed(std::function<void(const nlohmann::json&)> fn) { onFailed_ = std::move(fn); }

  // Sends one desk request and waits up to 10 s for its answer.
  deskReply Request(const Context& ctx, std::string_view op, const std::optional<nlohmann::json>& data);
  bool Ready();
  // "" when desk requests can go, else "bloq.pc.semwss" or
  // "bloq.pc.semservico".
  std::string Block();
  // No live link, or one whose pongs stopped.
  bool linkDown();

  // A "deskAppUI" message: handed to the panel, and the panel counts as
  // heard from on this connection.
  void panelMessage(const Context& ctx, std::string_view message);
  void handleResponse(std::string_view message);
  void handleChanged(std::string_view message);
  // A remote command ended with its final acknowledgement.
  void ended(const std::string& commandId, const nlohmann::json& ack);
  // A connection was published or cleared: the panel must speak again.
  void linkChanged();
  // Answers every waiting request as for a lost link.
  void failAll();

private:
  friend struct RadioSyncTestPeer;
  std::string nextRequestID();

  sessionWiring& w_;
  linkConnection& link_;
  backgroundTasks& tasks_;
  // Shared with the send tasks, which may outlive a request's wait.
  std::shared_ptr<deskCallTable> calls_ = std::make_shared<deskCallTable>();
  deskOwnTable own_;
  std::function<void(const nlohmann::json&)> onChanged_;
  std::function<void(const nlohmann::json&)> onFailed_;
  // A panel message came on the current connection.
  std::atomic<bool> uiSeen_{false};
};

}  // namespace radio
