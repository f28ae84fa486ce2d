#include "serverlink/radio_sync.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "internal/base/log.h"
#include "radio_link_settings.h"
#include "serverlink/redact.h"
#include "playback/player.h"
#include "serverlink/selector.h"
#include "storage/bootlog.h"
#include "storage/radio_db.h"

namespace radio {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string_view clientKind() { return RADIO_LINK_CLIENT_KIND; }

std::string appIdent() { return "shelfwave-poc/" + std::string(appVersion); }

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

// ---- construction ----

RadioSync::RadioSync(std::string uid_, std::shared_ptr<Catalog> catalog_, std::shared_ptr<ProgramHub> hub_,
                     std::shared_ptr<RadioDB> rdb_, std::shared_ptr<brandingLink> branding_,
                     std::shared_ptr<update::SelfUpdate> upd_, std::shared_ptr<deskLink> desk_, RadioLog trace_,
                     linkOptions options_)
    : uid(std::move(uid_)), catalog(std::move(catalog_)), hub(std::move(hub_)), rdb(std::move(rdb_)),
      branding(std::move(branding_)), upd(std::move(upd_)), desk(std::move(desk_)), trace(std::move(trace_)),
      options(std::move(options_)) {
  net = options.net ? options.net : sharedRelayNet();
  if (options.defaultEndpoint.empty()) options.defaultEndpoint = RADIO_LINK_DEFAULT_ENDPOINT;
  startedAt = LocalNow();
  startedSteady = steadyNow();
  server = std::make_shared<serverSelector>(
      serverSelector::Options{
          .uid = uid,
          .root = options.programDir,
          .rdb = rdb,
          .keys = options.keys.empty() ? panelPushKeys() : options.keys,
          .directURL = options.defaultEndpoint,
          .relayOrigin = [n = net](std::string_view url) { return n->relayOrigin(url); },
      },
      now());
  media = makeDownloader();
  deskCalls = std::make_shared<deskCallTable>();
  deskOwn = std::make_shared<deskOwnTable>();
}

RadioSync::~RadioSync() {
  stopping = true;
  tasks.joinAll();
  if (player) player->SetOnPlayLog(nullptr);
  std::lock_guard lock(flushTaskMu);
  if (flushTask.joinable()) flushTask.join();
}

void RadioSync::SetStatusFn(std::function<nlohmann::json()> fn) { statusFn = std::move(fn); }
void RadioSync::SetOnProgram(std::function<void()> fn) { onProgram = std::move(fn); }
void RadioSync::SetPlayer(std::shared_ptr<Player> p) {
  player = std::move(p);
  // Every stored play goes out at once rather than at the next tick.
  if (player) player->SetOnPlayLog([this] { NotifyPlayLog(); });
}
void RadioSync::SetRemoteFn(std::function<nlohmann::json(const nlohmann::json&)> fn) { remoteFn = std::move(fn); }

// ---- reads ----

endpointReport RadioSync::endpoint() {
  if (!wsURL.empty()) return {wsURL, "env", 0, "active"};
  if (server) return server->current();
  return staticEndpoint(options.programDir, "active", options.defaultEndpoint);
}

std::string RadioSync::socketURL() { return endpoint().URL; }

Time RadioSync::now() const { return clock ? clock() : LocalNow(); }

Context::Clock::time_point RadioSync::steadyNow() const {
  return steadyClock ? steadyClock() : Context::Clock::now();
}

std::string RadioSync::WSState() { return stats.state(); }

Duration RadioSync::pingPeriod() const { return pingEvery > Duration(0) ? pingEvery : Duration(10s); }
Duration RadioSync::refreshInterval() const { return refreshEvery > Duration(0) ? refreshEvery : Duration(10min); }
Duration RadioSync::pollPeriod() const { return pollEvery > Duration(0) ? pollEvery : Duration(30s); }
Duration RadioSync::readDeadline() const { return readTimeout > Duration(0) ? readTimeout : Duration(45s); }

bool unregisteredNeedsConfigPoll(const std::shared_ptr<RadioDB>& rdb) {
  return rdb && rdb->Server().LoadServerIdentity().StoreID == 0;
}

// ---- send path ----

nlohmann::json RadioSync::envelope(std::string_view type) const {
  return nlohmann::json{{"type", type}, {"hardwareUUID", uid}, {"uuid", uid}};
}

nlohmann::json RadioSync::registerPayload() const {
  auto m = envelope("register");
  m["version"] = appIdent();
  m["playerType"] = clientKind();
  return m;
}

Result<> RadioSync::send(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg) {
  if (!c) return Fail("sem ligação");
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(writeMu);
  return c->WriteText(text);
}

Result<> RadioSync::getData(const std::shared_ptr<wsConn>& c, std::string_view endpoint) {
  auto m = envelope("getData");
  m["endpoint"] = endpoint;
  return send(c, m);
}

Result<> RadioSync::getDeskAppUI(const std::shared_ptr<wsConn>& c) { return send(c, envelope("getDeskAppUI")); }

std::shared_ptr<wsConn> RadioSync::currentConn() {
  std::lock_guard lock(connMu);
  return conn;
}

void RadioSync::setConn(std::shared_ptr<wsConn> c) {
  bool clearing = !c;
  {
    std::lock_guard lock(connMu);
    conn = std::move(c);
  }
  deskUISeen = false;
  if (desk) desk->ClearDeskRequests();
  if (clearing) {
    Error gone("WSS desligado");
    failPendingSynth(gone);
    failPendingRewrite(gone);
    failDeskCalls();
  }
}

// ---- the reconnect loop ----

void RadioSync::Run(const Context& ctx) {
  int attempt = 0;
  std::string endedWith;
  while (true) {
    if (ctx.Done()) return;
    bool transitioned = applyDueTransitions();
    auto [trialBefore, tryBefore] = trialsRunning();
    std::string before = socketURL();
    if (before != endedWith || transitioned) attempt = 0;

    registeredOK = false;
    Error err = session(ctx);
    if (!ctx.Done()) LogLine("radio sync", redactText(err.Text()));

    std::string after = socketURL();
    endedWith = after;
    auto [trialAfter, tryAfter] = trialsRunning();
    if (registeredOK || after != before || trialAfter != trialBefore || tryAfter != tryBefore) attempt = 0;

    if (startTrialAfterSession()) {
      attempt = 0;
      continue;
    }
    Duration wait = lowerWait(backoff ? backoff(attempt) : nextReconnectDelay(attempt));
    switchNow.wait(ctx, steady::now() + wait);
    if (ctx.Done()) return;
    attempt += 1;
  }
}

namespace {
// Runs its function when the scope ends.
template <class F>
struct onExit {
  F f;
  ~onExit() { f(); }
};
template <class F>
onExit(F) -> onExit<F>;
}  // namespace

Error RadioSync::session(const Context& ctx) {
  std::string url = socketURL();
  net->setActive(url);
  auto bound = dialStarted(url);

  auto [dialCtx, dialCancelFn] = WithCancel(ctx);
  Context limited = dialCtx;
  CancelFunc limitCancel;
  if (bound) std::tie(limited, limitCancel) = WithTimeout(dialCtx, *bound);
  onExit cancelDial{[&, cancel = dialCancelFn, lc = limitCancel] {
    lc();
    cancel();
  }};

  {
    std::lock_guard lock(connMu);
    dialCancel = dialCancelFn;
  }
  auto dialed = net->dialer(url).Dial(limited, url);
  {
    std::lock_guard lock(connMu);
    dialCancel.reset();
  }
  if (!dialed) {
    stats.failed(dialed.error());
    return dialed.error();
  }
  std::shared_ptr<wsConn> c = *dialed;

  {
    std::lock_guard lock(writeMu);
    pendingLogIDs.clear();
    pendingEventIDs.clear();
  }
  switching.store(nullptr);
  {
    std::lock_guard lock(connMu);
    connURL = url;
  }
  setConn(c);
  stats.sessionOpened(linkNow());

  auto [kaCtx, kaCancel] = WithCancel(ctx);
  std::jthread ka;
  onExit closeAll{[&, kaStop = kaCancel] {
    kaStop();
    stats.sessionClosed(linkNow());
    setConn(nullptr);
    c->Close();
    // The keepalive uses this connection and this object: it ends before
    // either can go.
    if (ka.joinable()) ka.join();
  }};

  // The end of the run closes the connection, so a read that waits for the
  // server does not hold shutdown up.
  std::stop_callback onStop(ctx.StopToken(), [c] { c->Close(); });

  if (socketURL() != url) return Error("server changed during the dial");

  if (auto r = send(c, registerPayload()); !r) {
    stats.failed(r.error());
    return r.error();
  }
  trace.Event("wss.connect", {{"url", redactURL(url)}, {"uid", uid}});

  c->SetReadDeadline(steady::now() + readDeadline());
  c->SetPongHandler([this, raw = c.get()](std::string_view data) { return onPong(*raw, data); });
  ka = std::jthread([this, kctx = kaCtx, c] { keepalive(kctx, c); });

  Error readErr;
  while (true) {
    stats.readIdle(linkNow());
    auto msg = c->ReadMessage();
    stats.readBusy();
    if (!msg) {
      readErr = msg.error();
      break;
    }
    c->SetReadDeadline(steady::now() + readDeadline());
    if (auto r = handle(ctx, c, *msg); !r) LogLine("radio sync handle", redactText(r.error().Text()));
  }
  if (readErr.Is(radio::ErrorCode::TooBig)) {
    Logf("radio sync", "inbound message above {} bytes; dropping the connection", kMaxInboundMessage);
    trace.Event("wss.message_too_big", {{"limit", kMaxInboundMessage}});
  }
  stats.failed(readErr);
  trace.Event("wss.disconnect", {{"error", redactText(readErr.Text())}});
  return readErr;
}

Result<> RadioSync::onPong(wsConn& c, std::string_view data) {
  stats.pongSeen(linkNow());
  trace.Event("wss.pong", {{"frame", true}, {"data", std::string(data)}});
  c.SetReadDeadline(steady::now() + readDeadline());
  return {};
}

// ---- keepalive ----

void RadioSync::keepalive(const Context& ctx, std::shared_ptr<wsConn> c) {
  struct ticker {
    Duration every;
    steady::time_point next;
    bool due(steady::time_point t) {
      if (t < next) return false;
      // Like a ticker that drops ticks it could not deliver.
      next += every;
      if (next <= t) next = t + every;
      return true;
    }
  };
  auto start = steady::now();
  ticker ping{pingPeriod(), start + pingPeriod()};
  ticker poll{pollPeriod(), start + pollPeriod()};
  ticker refresh{refreshInterval(), start + refreshInterval()};
  auto timers = armSelectorTimers();

  std::mutex mu;
  std::condition_variable_any cv;
  while (true) {
    auto until = std::min({ping.next, poll.next, refresh.next});
    if (auto t = nextSelectorTimer(timers.get()); t && *t < until) until = *t;
    {
      std::unique_lock lock(mu);
      ctx.Wait(cv, lock, [] { return false; }, until);
    }
    if (ctx.Done()) return;
    auto t = steady::now();

    if (ping.due(t)) {
      int64_t ts = LocalNow().UnixMilli();
      auto m = envelope("ping");
      m["timestamp"] = ts;
      if (!send(c, m)) return;
      trace.Event("wss.ping", {{"timestamp", ts}});
      stats.pingSent(linkNow());
      {
        std::lock_guard lock(writeMu);
        (void)c->WritePing("", 5s);
      }
      flushPlayLogs(c);
      flushDeskApp(c);
      maybeHeartbeat(c, false);
      sendPlayerStatus(c);
    }
    if (poll.due(t)) {
      if (unregisteredNeedsConfigPoll(rdb)) (void)getData(c, "config");
      (void)getAppUpdateDeskApp(c);
      (void)getDeskAppUI(c);
    }
    if (refresh.due(t)) {
      if (!unregisteredNeedsConfigPoll(rdb)) requestCatalogRefresh(c);
    }
    fireSelectorTimers(timers.get(), t);
  }
}

}  // namespace radio
