// The session's calls into the server selector. Each hook reads the session
// clock, makes one selector call, reports a transition in the process log
// and the trace (URLs without their credentials), and moves the session to
// the endpoint now in force.

#include <algorithm>
#include <chrono>
#include <thread>

#include "internal/base/log.h"
#include "serverlink/radio_sync.h"
#include "serverlink/redact.h"
#include "serverlink/selector.h"

namespace radio {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- hooks ----

void RadioSync::applyServerPush(std::string_view payload) {
  if (!server) return;
  auto accepted = server->offerPush(payload, now());
  if (!accepted) {
    const std::string& reason = accepted.error().Text();
    LogLine("radio sync", "push rejected " + reason);
    wiring_.trace.Event("wss.push_rejected", {{"reason", reason}});
    return;
  }
  if (!*accepted) return;
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "push accepted seq={} url={}", cur.Seq, url);
  wiring_.trace.Event("wss.push_accepted", {{"seq", cur.Seq}, {"url", url}});
  switchServer();
}

void RadioSync::confirmServer() {
  if (!server) return;
  std::string conn = link_.url();
  std::string url = redactURL(conn);
  Time t = now();
  if (server->confirm(conn, t)) {
    Logf("radio sync", "push confirmed url={}", url);
    wiring_.trace.Event("wss.push_confirmed", {{"url", url}});
    return;
  }
  auto saved = server->confirmDevice(conn, t);
  if (!saved) {
    std::string err = redactText(saved.error().Text());
    Logf("radio sync", "device server not saved url={}: {}", url, err);
    wiring_.trace.Event("wss.device_save_failed", {{"url", url}, {"error", err}});
  } else if (*saved) {
    Logf("radio sync", "device server confirmed url={}", url);
    wiring_.trace.Event("wss.device_confirmed", {{"url", url}});
  }
}

bool RadioSync::revertServer() {
  if (!server) return false;
  Time t = now();
  const char* kind = "push";
  if (!server->expire(t)) {
    if (!server->expireDevice(t)) return false;
    kind = "device";
  }
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "{} reverted to {}", kind, url);
  wiring_.trace.Event(std::string("wss.") + kind + "_reverted", {{"url", url}, {"source", cur.Source}});
  return true;
}

bool RadioSync::rejectDeviceServer() {
  if (!server) return false;
  std::string conn = link_.url();
  if (!server->dropDevice(conn)) return false;
  endpointReport cur = server->current();
  std::string url = redactURL(conn), to = redactURL(cur.URL);
  Logf("radio sync", "device server does not know this player url={}, reverted to {}", url, to);
  wiring_.trace.Event("wss.device_unknown_player", {{"url", url}, {"revertedTo", to}, {"source", cur.Source}});
  return true;
}

std::string RadioSync::setDeviceURL(std::string_view input) {
  if (!server) return "locked";
  auto answer = server->setDeviceURL(input, now());
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "device server {} url={}", answer.result, url);
  wiring_.trace.Event("wss.device_url", {{"result", answer.result}, {"url", url}, {"source", cur.Source}});
  if (answer.changed) switchServer();
  return answer.result;
}

bool RadioSync::startDirectTrial() {
  if (!server || !server->startDirectTrial(now())) return false;
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "relay dead, direct trial url={} seq={}", url, cur.Seq);
  wiring_.trace.Event("wss.direct_trial", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

bool RadioSync::endDirectTrial() {
  if (!server || !server->endDirectTrial(now())) return false;
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "direct trial failed, back to {}", url);
  wiring_.trace.Event("wss.direct_trial_failed", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

bool RadioSync::startRelayTry() {
  if (!server || !server->startRelayTry(now())) return false;
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "fallback, relay try url={} seq={}", url, cur.Seq);
  wiring_.trace.Event("wss.relay_try", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

bool RadioSync::endRelayTry() {
  if (!server || !server->endRelayTry(now())) return false;
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "relay try failed, back to {}", url);
  wiring_.trace.Event("wss.relay_try_failed", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

void RadioSync::serverRegistered(bool real) {
  if (!server) return;
  if (!server->registered(link_.url(), real, now())) return;
  endpointReport cur = server->current();
  std::string url = redactURL(cur.URL);
  if (cur.State == "fallback") {
    Logf("radio sync", "relay fallback url={} seq={}", url, cur.Seq);
    wiring_.trace.Event("wss.relay_fallback", {{"url", url}, {"seq", cur.Seq}});
  } else {
    Logf("radio sync", "back on the relay url={} seq={}", url, cur.Seq);
    wiring_.trace.Event("wss.relay_back", {{"url", url}, {"seq", cur.Seq}});
  }
}

// ---- switching ----

void RadioSync::switchServer() {
  switchNow.signal();
  link_.leave([this](const std::shared_ptr<wsConn>& c) { tasks_.spawn([this, c] { closeAfterBatch(c); }); });
}

void RadioSync::closeAfterBatch(const std::shared_ptr<wsConn>& c) {
  // An unacknowledged log batch gets a moment to be acknowledged on the old
  // server, so its rows are not reported twice; after that they are sent
  // again on the next connection.
  auto deadline = steady::now() + 3s;
  while (!stopping.load() && logBatchInFlight() && steady::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  c->Close();
}

bool RadioSync::logBatchInFlight() {
  auto lock = link_.tryLockWrites();
  if (!lock.owns_lock()) return true;
  return !pendingLogIDs.empty() || !pendingEventIDs.empty();
}

// ---- the session loop's and keepalive's selector calls ----

bool RadioSync::applyDueTransitions() {
  (void)revertServer();
  bool ended = endDirectTrial();
  bool tryEnded = endRelayTry();
  bool tryStarted = startRelayTry();
  return ended || tryEnded || tryStarted;
}

std::pair<bool, bool> RadioSync::trialsRunning() {
  if (!server) return {false, false};
  Time t = now();
  return {server->directTrialLeft(t).has_value(), server->relayTryLeft(t).has_value()};
}

bool RadioSync::startTrialAfterSession() { return startDirectTrial() || startRelayTry(); }

Duration RadioSync::lowerWait(Duration d) {
  if (!server) return d;
  Time t = now();
  for (auto left : {server->probationLeft(t), server->directTrialLeft(t), server->relayTryLeft(t),
                    server->relayRetryLeft(t)}) {
    if (left && *left < d) d = *left;
  }
  return d;
}

std::optional<Duration> RadioSync::dialStarted(const std::string& url) {
  if (!server) return std::nullopt;
  Time t = now();
  server->dialStarted(url, t);
  // No dial outlives the trial it belongs to.
  if (auto left = server->probationLeft(t)) return left;
  if (auto left = server->directTrialLeft(t)) return left;
  return server->relayTryLeft(t);
}

struct RadioSync::selectorTimers {
  using tp = std::optional<Context::Clock::time_point>;
  tp relayTry, relayRetry, direct, dead, probation;
};

std::shared_ptr<RadioSync::selectorTimers> RadioSync::armSelectorTimers() {
  auto timers = std::make_shared<selectorTimers>();
  if (!server) return timers;
  Time t = now();
  auto start = steady::now();
  auto at = [&](std::optional<Duration> left) -> selectorTimers::tp {
    if (!left) return std::nullopt;
    return start + std::chrono::duration_cast<steady::duration>(*left);
  };
  timers->probation = at(server->probationLeft(t));
  timers->dead = at(server->deadLeft(t));
  timers->direct = at(server->directTrialLeft(t));
  timers->relayRetry = at(server->relayRetryLeft(t));
  timers->relayTry = at(server->relayTryLeft(t));
  return timers;
}

std::optional<Context::Clock::time_point> RadioSync::nextSelectorTimer(selectorTimers* t) {
  if (t == nullptr) return std::nullopt;
  std::optional<Context::Clock::time_point> next;
  for (const auto& tp : {t->relayTry, t->relayRetry, t->direct, t->dead, t->probation}) {
    if (tp && (!next || *tp < *next)) next = tp;
  }
  return next;
}

void RadioSync::fireSelectorTimers(selectorTimers* t, Context::Clock::time_point at) {
  if (t == nullptr) return;
  // A fired one-shot timer does not fire again.
  auto fire = [&](selectorTimers::tp& timer) {
    if (!timer || *timer > at) return false;
    timer.reset();
    return true;
  };
  bool moved = false;
  if (fire(t->relayTry)) moved |= endRelayTry();
  if (fire(t->relayRetry)) moved |= startRelayTry();
  if (fire(t->direct)) {
    if (endDirectTrial()) {
      moved = true;
    } else if (server) {
      if (auto left = server->relayRetryLeft(now())) {
        t->relayRetry = at + std::chrono::duration_cast<steady::duration>(*left);
      }
    }
  }
  if (fire(t->dead)) moved |= startDirectTrial();
  if (fire(t->probation)) moved |= revertServer();
  if (moved) switchServer();
}

}  // namespace radio
