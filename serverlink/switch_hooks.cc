#include "serverlink/switch_hooks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "internal/base/log.h"
#include "serverlink/background_tasks.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"
#include "serverlink/redact.h"
#include "serverlink/relay_net.h"
#include "serverlink/selector.h"
#include "serverlink/ws_conn.h"

namespace radio {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- wakeSlot ----

void wakeSlot::signal() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool wakeSlot::take() {
  std::lock_guard lock(mu_);
  bool was = pending_;
  pending_ = false;
  return was;
}

bool wakeSlot::wait(const Context& ctx, Context::Clock::time_point until) {
  std::unique_lock lock(mu_);
  ctx.Wait(cv_, lock, [&] { return pending_; }, until);
  bool was = pending_;
  pending_ = false;
  return was;
}

// ---- the selector ----

serverSwitch::serverSwitch(Parts parts) : p_(std::move(parts)) {
  const linkOptions& o = w_.options;
  server_ = std::make_shared<serverSelector>(
      serverSelector::Options{
          .uid = w_.uid,
          .root = o.programDir,
          .rdb = w_.rdb,
          .keys = o.keys.empty() ? panelPushKeys() : o.keys,
          .directURL = o.defaultEndpoint,
          .relayOrigin = [n = w_.net](std::string_view url) { return n->relayOrigin(url); },
      },
      w_.now());
}

endpointReport serverSwitch::endpoint() {
  if (!w_.tuning().wsURL.empty()) return {w_.tuning().wsURL, "env", 0, "active"};
  if (server_) return server_->current();
  return staticEndpoint(w_.options.programDir, "active", w_.options.defaultEndpoint);
}

std::string serverSwitch::directURL() { return server_ ? server_->directURL() : std::string(); }

// ---- hooks ----

void serverSwitch::applyServerPush(std::string_view payload) {
  if (!server_) return;
  auto accepted = server_->offerPush(payload, w_.now());
  if (!accepted) {
    const std::string& reason = accepted.error().Text();
    LogLine("radio sync", "push rejected " + reason);
    w_.trace.Event("wss.push_rejected", {{"reason", reason}});
    return;
  }
  if (!*accepted) return;
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "push accepted seq={} url={}", cur.Seq, url);
  w_.trace.Event("wss.push_accepted", {{"seq", cur.Seq}, {"url", url}});
  switchServer();
}

void serverSwitch::confirmServer() {
  if (!server_) return;
  std::string conn = p_.link.url();
  std::string url = redactURL(conn);
  Time t = w_.now();
  if (server_->confirm(conn, t)) {
    Logf("radio sync", "push confirmed url={}", url);
    w_.trace.Event("wss.push_confirmed", {{"url", url}});
    return;
  }
  auto saved = server_->confirmDevice(conn, t);
  if (!saved) {
    std::string err = redactText(saved.error().Text());
    Logf("radio sync", "device server not saved url={}: {}", url, err);
    w_.trace.Event("wss.device_save_failed", {{"url", url}, {"error", err}});
  } else if (*saved) {
    Logf("radio sync", "device server confirmed url={}", url);
    w_.trace.Event("wss.device_confirmed", {{"url", url}});
  }
}

bool serverSwitch::revertServer() {
  if (!server_) return false;
  Time t = w_.now();
  const char* kind = "push";
  if (!server_->expire(t)) {
    if (!server_->expireDevice(t)) return false;
    kind = "device";
  }
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "{} reverted to {}", kind, url);
  w_.trace.Event(std::string("wss.") + kind + "_reverted", {{"url", url}, {"source", cur.Source}});
  return true;
}

bool serverSwitch::rejectDeviceServer() {
  if (!server_) return false;
  std::string conn = p_.link.url();
  if (!server_->dropDevice(conn)) return false;
  endpointReport cur = server_->current();
  std::string url = redactURL(conn), to = redactURL(cur.URL);
  Logf("radio sync", "device server does not know this player url={}, reverted to {}", url, to);
  w_.trace.Event("wss.device_unknown_player", {{"url", url}, {"revertedTo", to}, {"source", cur.Source}});
  return true;
}

std::string serverSwitch::setDeviceURL(std::string_view input) {
  if (!server_) return "locked";
  auto answer = server_->setDeviceURL(input, w_.now());
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "device server {} url={}", answer.result, url);
  w_.trace.Event("wss.device_url", {{"result", answer.result}, {"url", url}, {"source", cur.Source}});
  if (answer.changed) switchServer();
  return answer.result;
}

bool serverSwitch::startDirectTrial() {
  if (!server_ || !server_->startDirectTrial(w_.now())) return false;
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "relay dead, direct trial url={} seq={}", url, cur.Seq);
  w_.trace.Event("wss.direct_trial", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

bool serverSwitch::endDirectTrial() {
  if (!server_ || !server_->endDirectTrial(w_.now())) return false;
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "direct trial failed, back to {}", url);
  w_.trace.Event("wss.direct_trial_failed", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

bool serverSwitch::startRelayTry() {
  if (!server_ || !server_->startRelayTry(w_.now())) return false;
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "fallback, relay try url={} seq={}", url, cur.Seq);
  w_.trace.Event("wss.relay_try", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

bool serverSwitch::endRelayTry() {
  if (!server_ || !server_->endRelayTry(w_.now())) return false;
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  Logf("radio sync", "relay try failed, back to {}", url);
  w_.trace.Event("wss.relay_try_failed", {{"url", url}, {"seq", cur.Seq}});
  return true;
}

void serverSwitch::serverRegistered(bool real) {
  if (!server_) return;
  if (!server_->registered(p_.link.url(), real, w_.now())) return;
  endpointReport cur = server_->current();
  std::string url = redactURL(cur.URL);
  if (cur.State == "fallback") {
    Logf("radio sync", "relay fallback url={} seq={}", url, cur.Seq);
    w_.trace.Event("wss.relay_fallback", {{"url", url}, {"seq", cur.Seq}});
  } else {
    Logf("radio sync", "back on the relay url={} seq={}", url, cur.Seq);
    w_.trace.Event("wss.relay_back", {{"url", url}, {"seq", cur.Seq}});
  }
}

// ---- switching ----

void serverSwitch::switchServer() {
  switchNow_.signal();
  p_.link.leave([this](const std::shared_ptr<wsConn>& c) { p_.tasks.spawn([this, c] { closeAfterBatch(c); }); });
}

void serverSwitch::closeAfterBatch(const std::shared_ptr<wsConn>& c) {
  // An unacknowledged log batch gets a moment to be acknowledged on the old
  // server_, so its rows are not reported twice; after that they are sent
  // again on the next connection.
  auto deadline = steady::now() + 3s;
  while (!stopping_.load() && p_.batchInFlight() && steady::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  c->Close();
}


// ---- the session loop's and keepalive's selector calls ----

bool serverSwitch::applyDueTransitions() {
  (void)revertServer();
  bool ended = endDirectTrial();
  bool tryEnded = endRelayTry();
  bool tryStarted = startRelayTry();
  return ended || tryEnded || tryStarted;
}

std::pair<bool, bool> serverSwitch::trialsRunning() {
  if (!server_) return {false, false};
  Time t = w_.now();
  return {server_->directTrialLeft(t).has_value(), server_->relayTryLeft(t).has_value()};
}

bool serverSwitch::startTrialAfterSession() { return startDirectTrial() || startRelayTry(); }

Duration serverSwitch::lowerWait(Duration d) {
  if (!server_) return d;
  Time t = w_.now();
  for (auto left : {server_->probationLeft(t), server_->directTrialLeft(t), server_->relayTryLeft(t),
                    server_->relayRetryLeft(t)}) {
    if (left && *left < d) d = *left;
  }
  return d;
}

std::optional<Duration> serverSwitch::dialStarted(const std::string& url) {
  if (!server_) return std::nullopt;
  Time t = w_.now();
  server_->dialStarted(url, t);
  // No dial outlives the trial it belongs to.
  if (auto left = server_->probationLeft(t)) return left;
  if (auto left = server_->directTrialLeft(t)) return left;
  return server_->relayTryLeft(t);
}

struct serverSwitch::timers {
  using tp = std::optional<Context::Clock::time_point>;
  tp relayTry, relayRetry, direct, dead, probation;
};

std::shared_ptr<serverSwitch::timers> serverSwitch::armTimers() {
  auto armed = std::make_shared<timers>();
  if (!server_) return armed;
  Time t = w_.now();
  auto start = steady::now();
  auto at = [&](std::optional<Duration> left) -> timers::tp {
    if (!left) return std::nullopt;
    return start + std::chrono::duration_cast<steady::duration>(*left);
  };
  armed->probation = at(server_->probationLeft(t));
  armed->dead = at(server_->deadLeft(t));
  armed->direct = at(server_->directTrialLeft(t));
  armed->relayRetry = at(server_->relayRetryLeft(t));
  armed->relayTry = at(server_->relayTryLeft(t));
  return armed;
}

std::optional<Context::Clock::time_point> serverSwitch::nextTimer(timers* t) {
  if (t == nullptr) return std::nullopt;
  std::optional<Context::Clock::time_point> next;
  for (const auto& tp : {t->relayTry, t->relayRetry, t->direct, t->dead, t->probation}) {
    if (tp && (!next || *tp < *next)) next = tp;
  }
  return next;
}

void serverSwitch::fireTimers(timers* t, Context::Clock::time_point at) {
  if (t == nullptr) return;
  // A fired one-shot timer does not fire again.
  auto fire = [&](timers::tp& timer) {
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
    } else if (server_) {
      if (auto left = server_->relayRetryLeft(w_.now())) {
        t->relayRetry = at + std::chrono::duration_cast<steady::duration>(*left);
      }
    }
  }
  if (fire(t->dead)) moved |= startDirectTrial();
  if (fire(t->probation)) moved |= revertServer();
  if (moved) switchServer();
}

}  // namespace radio
