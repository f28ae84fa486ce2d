#pragma once

// The session's server selector and its hooks. Each hook reads the session
// clock, makes one selector call, reports a transition in the process log
// and the trace (URLs without their credentials), and moves the session to
// the endpoint now in force: it wakes the session loop and abandons the
// connection (after an unacknowledged log batch had up to 3 s) or cancels
// the dial. All do nothing without a selector.
//
// Threads: the loop's and keepalive's calls from those tasks; the push,
// registration and device hooks from the reader; setDeviceURL from the
// page's workers; endpoint from any task. The selector serialises its own
// calls under its lock; the switch signal has its own; the closers run as
// background tasks. It holds no lock of its own and calls out under none. It
// borrows the session's wiring, connection and background tasks, which
// outlive it; `stop` makes every closer give up waiting.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "serverlink/endpoint.h"

namespace radio {

class backgroundTasks;
class linkConnection;
class serverSelector;
class wsConn;
struct sessionWiring;

// A queue of one empty signal: a send never blocks, and at most one signal
// is ever pending.
class wakeSlot {
public:
  // Puts a signal unless one is pending.
  void signal();
  // Takes the pending signal, if any.
  bool take();
  // Waits for a signal (taken), the context's end or `until`; true when a
  // signal was taken.
  bool wait(const Context& ctx, Context::Clock::time_point until);

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

class serverSwitch {
public:
  struct Parts {
    sessionWiring& wiring;
    linkConnection& link;
    backgroundTasks& tasks;
    // A socket write runs, or a report batch awaits its acknowledgement.
    std::function<bool()> batchInFlight;
  };
  // Makes the selector over what the database and the program folder hold.
  explicit serverSwitch(Parts parts);
  serverSwitch(const serverSwitch&) = delete;
  serverSwitch& operator=(const serverSwitch&) = delete;

  // The endpoint in force: the fixed URL of the seams, else the selector's.
  endpointReport endpoint();
  std::string socketURL() { return endpoint().URL; }
  // The selector's direct (non-relay) server URL.
  std::string directURL();
  // The session is ending: closers stop waiting for a log batch.
  void stop() { stopping_ = true; }

  // ---- hooks ----
  // After each stored configuration payload.
  void applyServerPush(std::string_view payload);
  // After a real registration: confirms the push or device URL on trial.
  void confirmServer();
  // Reverts a push or device trial whose probation is over.
  bool revertServer();
  // The server does not know this player: drops a device trial on it.
  bool rejectDeviceServer();
  // The page's server dialog: "locked", "invalid", "error", "testing",
  // "cleared".
  std::string setDeviceURL(std::string_view input);
  bool startDirectTrial();
  bool endDirectTrial();
  bool startRelayTry();
  bool endRelayTry();
  // Every registration reply not followed by a dropped device trial.
  void serverRegistered(bool real);
  // Wakes the session loop and abandons the connection or cancels the dial.
  void switchServer();

  // ---- the session loop's and keepalive's calls ----
  // Waits out the back-off; a switch ends the wait at once.
  bool waitSwitch(const Context& ctx, Context::Clock::time_point until) { return switchNow_.wait(ctx, until); }
  // The selector's due transitions before a pass (revert, end of a direct
  // trial, end or start of a relay try); true when one of the last three
  // reported a transition.
  bool applyDueTransitions();
  // Whether a direct trial and a relay try are running now.
  std::pair<bool, bool> trialsRunning();
  // After a session: starts a direct trial or else a relay try; true when
  // either started (the next pass begins at once).
  bool startTrialAfterSession();
  // The back-off lowered to the selector's running time-left values.
  Duration lowerWait(Duration d);
  // Tells the selector a dial begins; returns the dial's bound (probation,
  // direct-trial or relay-try time left), none without one.
  std::optional<Duration> dialStarted(const std::string& url);
  // The keepalive's one-shot selector timers: armed when a keepalive
  // starts; `next` gives the earliest pending one; `fire` runs every due
  // one and switches server when one reports a transition. Owned by the
  // keepalive that armed them.
  struct timers;
  std::shared_ptr<timers> armTimers();
  std::optional<Context::Clock::time_point> nextTimer(timers* t);
  void fireTimers(timers* t, Context::Clock::time_point now);

private:
  friend struct RadioSyncTestPeer;
  void closeAfterBatch(const std::shared_ptr<wsConn>& c);

  Parts p_;
  sessionWiring& w_ = p_.wiring;
  // Made at construction, never replaced; locks itself.
  std::shared_ptr<serverSelector> server_;
  wakeSlot switchNow_;
  std::atomic<bool> stopping_{false};
};

}  // namespace radio
