#pragma once

// Remote commands from the server ("remoteSet", "remotePlay",
// "remoteStatus"): their acknowledgements, the machine codes those carry,
// and the errors of the announcer that map to them.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio {

class backgroundTasks;
class deskRequests;
class linkConnection;
class wsConn;
struct sessionWiring;

// An error carrying a machine code for the server ("invalid" for refused
// input, "unavailable" when the server's voice failed). Its text is the
// wrapped error's; the wrapped error's own chain stays readable.
Error codedErr(ErrorCode code, const Error& err);

// The announcer's refusals, recognised here by their codes when a remote
// command is acknowledged.
Error errRadioOff();          // "ligue a rádio", code "radio_off"
Error errAnnouncementBusy();  // "já há um anúncio no ar", code "busy"
Error errOverlayTimeout();    // "tempo esgotado — o anúncio não iniciou", code "busy"

// The acknowledgement code of a failed command: the first of "invalid",
// "unavailable", "busy" or "radio_off" found in the chain, outermost first;
// "unavailable" for any other error.
std::string remoteCode(const Error& err);
// {"ok": false, "code": remoteCode, "error": the text}.
nlohmann::json remoteFail(const Error& err);
// The message's "source" trimmed and upper-cased when it is one of the
// remote overlay sources, else "REMOTE".
std::string remoteSource(const nlohmann::json& msg);

// One "remoteAck": the request id falls back to the command id; the
// result's keys go over the defaults; a "failed" stage always reads ok
// false with a code. `atMs` is the Unix time in milliseconds.
nlohmann::json remoteAck(std::string_view commandId, std::string_view requestId, std::string_view stage,
                         const nlohmann::json& result, int64_t atMs);

// The session's remote commands and player status: each command is
// acknowledged on the connection it came on, executed by the hook the
// program installs, and finally acknowledged on whichever connection is
// live by then, followed by a player status.
//
// Threads: handle from the reader ("remotePlay" runs on a background task,
// as long as its announcement); NotifyPlayerStatus from any task (the
// announcer's stages, the page); sendPlayerStatus from the keepalive and
// the command tasks. No lock of its own: the status sender's two flags are
// atomic, and one sender runs at a time. It borrows the session's wiring,
// connection, desk requests and background tasks, which outlive it.
class remoteCommands {
public:
  remoteCommands(sessionWiring& wiring, linkConnection& link, deskRequests& desk, backgroundTasks& tasks)
      : w_(wiring), link_(link), desk_(desk), tasks_(tasks) {}
  remoteCommands(const remoteCommands&) = delete;
  remoteCommands& operator=(const remoteCommands&) = delete;

  // A "remoteSet", "remotePlay" or "remoteStatus" message.
  void handle(const std::shared_ptr<wsConn>& c, std::string_view message, std::string_view type);
  // Asks for one more "playerStatus" soon; a burst of notices while one is
  // being sent gives exactly one more.
  void NotifyPlayerStatus();
  void sendPlayerStatus(const std::shared_ptr<wsConn>& c);

private:
  friend struct RadioSyncTestPeer;
  void run(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg, const std::string& commandId,
           const std::string& requestId, std::string_view stage);
  void statusLoop();

  sessionWiring& w_;
  linkConnection& link_;
  deskRequests& desk_;
  backgroundTasks& tasks_;
  std::atomic<bool> statusSending_{false};
  std::atomic<bool> statusDirty_{false};
};

}  // namespace radio
