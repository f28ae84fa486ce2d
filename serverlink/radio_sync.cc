#include "serverlink/radio_sync.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "internal/base/log.h"
#include "radio_link_settings.h"
#include "serverlink/redact.h"
#include "playback/player.h"
#include "storage/bootlog.h"
#include "storage/radio_db.h"

namespace radio {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string_view clientKind() { return RADIO_LINK_CLIENT_KIND; }

std::string appIdent() { return "shelfwave-poc/" + std::string(appVersion); }

// ---- construction ----

sessionWiring RadioSync::wiringFor(sessionWiring w) {
  w.net = w.options.net ? w.options.net : sharedRelayNet();
  if (w.options.defaultEndpoint.empty()) w.options.defaultEndpoint = RADIO_LINK_DEFAULT_ENDPOINT;
  w.startedAt = LocalNow();
  w.startedSteady = w.steadyNow();
  return w;
}

RadioSync::RadioSync(std::string uid, std::shared_ptr<Catalog> catalog, std::shared_ptr<ProgramHub> hub,
                     std::shared_ptr<RadioDB> rdb, std::shared_ptr<brandingLink> branding,
                     std::shared_ptr<update::SelfUpdate> upd, std::shared_ptr<deskLink> desk, RadioLog trace,
                     linkOptions options)
    : wiring_(wiringFor({.uid = uid,
                         .catalog = std::move(catalog),
                         .hub = std::move(hub),
                         .rdb = std::move(rdb),
                         .branding = std::move(branding),
                         .upd = std::move(upd),
                         .desk = std::move(desk),
                         .trace = std::move(trace),
                         .options = std::move(options)})),
      link_(uid), calls_(wiring_, link_), desk_(wiring_, link_, tasks_),
      reports_({.wiring = wiring_,
                .link = link_,
                .tasks = tasks_,
                .cacheFailures = [this] { return cacheFailures(); },
                .endpoint = [this] { return endpoint(); }}),
      pushes_({.wiring = wiring_,
               .link = link_,
               .reports = reports_,
               .media = media_,
               .onConfig = [this](std::string_view payload) { switch_.applyServerPush(payload); }}),
      switch_({.wiring = wiring_,
               .link = link_,
               .tasks = tasks_,
               .batchInFlight = [this] { return reports_.batchInFlight(); }}),
      remote_(wiring_, link_, desk_, tasks_) {
  media_ = makeDownloader();
}

RadioSync::~RadioSync() {
  switch_.stop();
  tasks_.joinAll();
  if (wiring_.player) wiring_.player->SetOnPlayLog(nullptr);
  reports_.joinFlush();
}

void RadioSync::SetStatusFn(std::function<nlohmann::json()> fn) { wiring_.statusFn = std::move(fn); }
void RadioSync::SetOnProgram(std::function<void()> fn) { wiring_.onProgram = std::move(fn); }
void RadioSync::SetPlayer(std::shared_ptr<Player> p) {
  wiring_.player = std::move(p);
  // Every stored play goes out at once rather than at the next tick.
  if (wiring_.player) wiring_.player->SetOnPlayLog([this] { NotifyPlayLog(); });
}
void RadioSync::SetRemoteFn(std::function<nlohmann::json(const nlohmann::json&)> fn) {
  wiring_.remoteFn = std::move(fn);
}
void RadioSync::SetOnDeskChanged(std::function<void(const nlohmann::json&)> fn) { desk_.SetOnChanged(std::move(fn)); }
void RadioSync::SetOnDeskFailed(std::function<void(const nlohmann::json&)> fn) { desk_.SetOnFailed(std::move(fn)); }

// ---- what the program asks of the parts ----

Result<synthAudio> RadioSync::SynthCall(const Context& ctx, std::string_view speech, std::string_view voiceId,
                                        std::string_view modelId) {
  return calls_.Synth(ctx, speech, voiceId, modelId);
}

rewriteAnswer RadioSync::RewriteCall(const Context& ctx, std::string_view kind, std::string_view draft,
                                     const std::optional<callValues>& values) {
  return calls_.Rewrite(ctx, kind, draft, values);
}

void RadioSync::NotifyPlayLog() { reports_.NotifyPlayLog(); }

void RadioSync::NotifyPlayerStatus() { remote_.NotifyPlayerStatus(); }

void RadioSync::SendListLearn(std::string_view list, std::string_view value) { reports_.SendListLearn(list, value); }

deskReply RadioSync::DeskRequest(const Context& ctx, std::string_view op, const std::optional<nlohmann::json>& data) {
  return desk_.Request(ctx, op, data);
}

bool RadioSync::DeskReady() { return desk_.Ready(); }

std::string RadioSync::DeskBlock() { return desk_.Block(); }

void RadioSync::hydrateFiles(std::string_view deviceUID) { pushes_.hydrateFiles(deviceUID); }

// ---- reads ----

mediaList RadioSync::currentFiles() { return pushes_.currentFiles(); }

endpointReport RadioSync::endpoint() { return switch_.endpoint(); }

std::string RadioSync::socketURL() { return switch_.socketURL(); }

std::string RadioSync::DirectURL() { return switch_.directURL(); }

std::string RadioSync::setDeviceURL(std::string_view input) { return switch_.setDeviceURL(input); }

std::string RadioSync::WSState() { return link_.stats().state(); }

nlohmann::json RadioSync::LinkReport() { return link_.stats().report(linkNow()); }

Duration RadioSync::pingPeriod() const { return linkTuning::orDefault(wiring_.tuning().pingEvery, 10s); }
Duration RadioSync::refreshInterval() const { return linkTuning::orDefault(wiring_.tuning().refreshEvery, 10min); }
Duration RadioSync::pollPeriod() const { return linkTuning::orDefault(wiring_.tuning().pollEvery, 30s); }
Duration RadioSync::readDeadline() const { return linkTuning::orDefault(wiring_.tuning().readTimeout, 45s); }

bool unregisteredNeedsConfigPoll(const std::shared_ptr<RadioDB>& rdb) {
  return rdb && rdb->Server().LoadServerIdentity().StoreID == 0;
}

// ---- send path ----

nlohmann::json RadioSync::registerPayload() const {
  auto m = envelope("register");
  m["version"] = appIdent();
  m["playerType"] = clientKind();
  return m;
}

void RadioSync::setConn(std::shared_ptr<wsConn> c) {
  bool clearing = !c;
  link_.publish(std::move(c));
  desk_.linkChanged();
  if (clearing) {
    Error gone("WSS desligado");
    calls_.failAll(gone);
    desk_.failAll();
  }
}

// ---- the reconnect loop ----

void RadioSync::Run(const Context& ctx) {
  int attempt = 0;
  std::string endedWith;
  while (true) {
    if (ctx.Done()) return;
    bool transitioned = switch_.applyDueTransitions();
    auto [trialBefore, tryBefore] = switch_.trialsRunning();
    std::string before = socketURL();
    if (before != endedWith || transitioned) attempt = 0;

    link_.setRegistered(false);
    Error err = session(ctx);
    if (!ctx.Done()) LogLine("radio sync", redactText(err.Text()));

    std::string after = socketURL();
    endedWith = after;
    auto [trialAfter, tryAfter] = switch_.trialsRunning();
    if (link_.registered() || after != before || trialAfter != trialBefore || tryAfter != tryBefore) attempt = 0;

    if (switch_.startTrialAfterSession()) {
      attempt = 0;
      continue;
    }
    const auto& backoff = wiring_.tuning().backoff;
    Duration wait = switch_.lowerWait(backoff ? backoff(attempt) : nextReconnectDelay(attempt));
    switch_.waitSwitch(ctx, steady::now() + wait);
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
  wiring_.net->setActive(url);
  auto bound = switch_.dialStarted(url);

  auto [dialCtx, dialCancelFn] = WithCancel(ctx);
  Context limited = dialCtx;
  CancelFunc limitCancel;
  if (bound) std::tie(limited, limitCancel) = WithTimeout(dialCtx, *bound);
  onExit cancelDial{[&, cancel = dialCancelFn, lc = limitCancel] {
    lc();
    cancel();
  }};

  link_.setDialCancel(dialCancelFn);
  auto dialed = wiring_.net->dialer(url).Dial(limited, url);
  link_.setDialCancel(std::nullopt);
  if (!dialed) {
    link_.stats().failed(dialed.error());
    return dialed.error();
  }
  std::shared_ptr<wsConn> c = *dialed;

  reports_.connectionOpened();
  link_.clearLeaving();
  link_.setURL(url);
  setConn(c);
  link_.stats().sessionOpened(linkNow());

  auto [kaCtx, kaCancel] = WithCancel(ctx);
  std::jthread ka;
  onExit closeAll{[&, kaStop = kaCancel] {
    kaStop();
    link_.stats().sessionClosed(linkNow());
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
    link_.stats().failed(r.error());
    return r.error();
  }
  wiring_.trace.Event("wss.connect", {{"url", redactURL(url)}, {"uid", wiring_.uid}});

  c->SetReadDeadline(steady::now() + readDeadline());
  c->SetPongHandler([this, raw = c.get()](std::string_view data) { return onPong(*raw, data); });
  ka = std::jthread([this, kctx = kaCtx, c] { keepalive(kctx, c); });

  Error readErr;
  while (true) {
    link_.stats().readIdle(linkNow());
    auto msg = c->ReadMessage();
    link_.stats().readBusy();
    if (!msg) {
      readErr = msg.error();
      break;
    }
    c->SetReadDeadline(steady::now() + readDeadline());
    if (auto r = handle(ctx, c, *msg); !r) LogLine("radio sync handle", redactText(r.error().Text()));
  }
  if (readErr.Is(radio::ErrorCode::TooBig)) {
    Logf("radio sync", "inbound message above {} bytes; dropping the connection", kMaxInboundMessage);
    wiring_.trace.Event("wss.message_too_big", {{"limit", kMaxInboundMessage}});
  }
  link_.stats().failed(readErr);
  wiring_.trace.Event("wss.disconnect", {{"error", redactText(readErr.Text())}});
  return readErr;
}

Result<> RadioSync::onPong(wsConn& c, std::string_view data) {
  link_.stats().pongSeen(linkNow());
  wiring_.trace.Event("wss.pong", {{"frame", true}, {"data", std::string(data)}});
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
  auto timers = switch_.armTimers();

  std::mutex mu;
  std::condition_variable_any cv;
  while (true) {
    auto until = std::min({ping.next, poll.next, refresh.next});
    if (auto t = switch_.nextTimer(timers.get()); t && *t < until) until = *t;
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
      wiring_.trace.Event("wss.ping", {{"timestamp", ts}});
      link_.stats().pingSent(linkNow());
      {
        auto lock = link_.lockWrites();
        (void)c->WritePing("", 5s);
      }
      reports_.flushPlayLogs(c);
      reports_.flushDeskApp(c);
      reports_.maybeHeartbeat(c, false);
      remote_.sendPlayerStatus(c);
    }
    if (poll.due(t)) {
      if (unregisteredNeedsConfigPoll(wiring_.rdb)) (void)link_.getData(c, "config");
      (void)reports_.getAppUpdateDeskApp(c);
      (void)link_.getDeskAppUI(c);
    }
    if (refresh.due(t)) {
      if (!unregisteredNeedsConfigPoll(wiring_.rdb)) reports_.requestCatalogRefresh(c);
    }
    switch_.fireTimers(timers.get(), t);
  }
}

}  // namespace radio
