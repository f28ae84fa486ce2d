// What the page reads: the start-up snapshot, the live state fed every
// 80 ms, the timeline of recent plays, and the events of the desk panel.

#include <algorithm>
#include <cctype>

#include "internal/base/unicode.h"
#include "internal/update/selfupdate.h"
#include "announce/desk_app.h"
#include "serverlink/radio_sync.h"
#include "shell/app.h"
#include "shell/branding.h"
#include "storage/app_paths.h"
#include "storage/history.h"
#include "storage/settings.h"

namespace radio {

namespace {

constexpr auto kStoreNameEvery = std::chrono::seconds(1);

}  // namespace

barTime playerBarTime(const liveSnapshot& s, std::optional<double> airSeconds) {
  // A file the catalogue gives no length still has the one its decoder read.
  const int64_t durationMs = s.DurationMs > 0 ? s.DurationMs : s.DecodedMs;
  const int64_t positionMs = durationMs > 0 ? std::clamp<int64_t>(s.PositionMs, 0, durationMs) : std::max<int64_t>(s.PositionMs, 0);
  barTime t;
  if (durationMs > 0) {
    t.positionSec = positionMs / 1000;
    t.durationSec = durationMs / 1000;
  }
  // The time since the radio was switched on is no time of what plays.
  t.elapsedLabel = formatElapsed(airSeconds ? static_cast<int64_t>(*airSeconds) : positionMs / 1000);
  return t;
}

std::string hourMinute(const Time& t) {
  auto f = t.Fields();
  return fmt::format("{:02}:{:02}", f.hour, f.minute);
}

nlohmann::json configJSON(const Config& c) { return nlohmann::json::parse(EncodeConfig(c)); }

std::string App::storeName() { return rdb ? rdb->Server().LoadServerIdentity().StoreName : ""; }

int64_t App::volumePercent() { return player ? static_cast<int64_t>(player->Master() * 100) : 0; }

nlohmann::json App::deskView() { return deskApp ? nlohmann::json::parse(toJSON(deskApp->View()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) : emptyDeskAppUI(); }

bool App::ChimeEnabled() { return store ? store->Config().ChimeOn() : true; }

nlohmann::json App::Bootstrap() {
  // The page has just loaded: whatever the feed sent before never reached it.
  watch.AskWhole();
  Config cfg = store ? store->Config() : Config{};
  auto [name, logo] = branding ? branding->State() : std::pair<std::string, std::string>();
  auto [accent, onWhite] = branding ? branding->Look() : std::pair<std::string, bool>();
  return {
      {"templates", templatesJSON(templates)},
      {"config", configJSON(cfg)},
      {"history", nlohmann::json::parse(encodeHistory(store ? store->History() : std::vector<HistoryItem>{}))},
      {"deviceUid", uid},
      {"cacheCount", catalog ? catalog->Count() : 0},
      {"debug", !trace.Dir().empty()},
      {"debugDir", debugDir()},
      {"networkName", displayNetworkName(name)},
      {"storeName", storeName()},
      {"logoDataUrl", logo},
      {"accent", accent},
      {"logoOnWhite", onWhite},
      {"unregistered", playerUnregistered()},
      {"version", std::string(appVersion)},
      {"deskapp", deskView()},
      {"chimeEnabled", cfg.ChimeOn()},
  };
}

nlohmann::json App::Timeline() {
  nlohmann::json out = nlohmann::json::array();
  if (!rdb) return out;
  auto rows = rdb->Queues().ListPlayLogs();
  for (auto it = rows.rbegin(); it != rows.rend() && out.size() < 20; ++it) {
    if (EqualFold(it->Outcome, "INTERRUPTED")) continue;
    std::string cls = playClass(it->Kind, it->Source, it->FileTags);
    out.push_back({
        {"time", hourMinute(it->PlayedAt)},
        {"kind", cls == "Chamada" ? "chamada" : cls == "Música" ? "musica" : "spot"},
        {"class", cls},
        {"title", it->Filename},
        {"replayId", it->ReplayRef},
    });
  }
  return out;
}

nlohmann::json App::liveState(pageFeed& feed, Context::Clock::time_point now) {
  if (!feed.storeRead || now - feed.storeReadAt >= kStoreNameEvery) {
    ServerIdentity id = rdb ? rdb->Server().LoadServerIdentity() : ServerIdentity{};
    feed.storeName = id.StoreName;
    feed.storeID = id.StoreID;
    feed.storeReadAt = now;
    feed.storeRead = true;
  }
  int64_t elapsed = player ? player->ElapsedSeconds() : 0;
  Config cfg = store ? store->Config() : Config{};
  std::string networkName = branding ? branding->State().first : "";
  auto [accent, onWhite] = branding ? branding->Look() : std::pair<std::string, bool>();
  std::optional<std::string> logo = branding ? branding->LogoIfChanged(feed.logoSeen) : std::nullopt;
  if (!branding && feed.logoSeen == 0) {
    logo = "";
    feed.logoSeen = 1;
  }
  auto [phase, version] = selfUpdate ? selfUpdate->UI() : std::pair<std::string, std::string>();
  bool hold = phase == "ready" && player && player->blocksUpdate();
  auto [nowKind, nowTitle] = player ? player->NowPlaying() : std::pair<std::string, std::string>();
  std::string airKind = announcer ? announcer->Class() : "";
  auto [deskReady, deskTotal] = deskApp ? deskApp->Sync() : std::pair<int64_t, int64_t>();
  dlSnap deskInv{.Active = deskReady < deskTotal, .Done = deskReady, .Total = deskTotal,
                 .Remain = deskTotal - deskReady};
  dlSnap syncSnap = composeCacheSync(sync ? sync->Inventory() : dlSnap{}, deskInv,
                                     sync ? sync->CacheSnap() : dlSnap{}, deskApp ? deskApp->CacheSnap() : dlSnap{});
  std::string ws = sync ? sync->WSState() : "down";
  bool deskRequests = sync && sync->DeskReady();
  auto [blocked, since] = block.update(sync ? sync->DeskBlock() : std::string(), LocalNow());
  liveSnapshot live = player ? player->heartbeatLive() : liveSnapshot{};
  const bool busy = player && player->Busy();
  const std::string airText = announcer ? announcer->Text() : "";
  const double airTime = announcer ? announcer->Elapsed() : 0.0;
  // As the page decides: an announcement holds the bar when nothing else plays.
  const bool airHoldsBar = busy && nowTitle.empty() && !airText.empty();
  barTime bar = playerBarTime(live, airHoldsBar ? std::optional<double>(airTime) : std::nullopt);

  nlohmann::json s = {
      {"status", player ? player->Status() : ""},
      {"muted", player && player->Muted()},
      {"wanted", player && player->Wanted()},
      {"playing", player && player->IsPlaying()},
      {"loading", player && player->Loading()},
      {"busy", busy},
      {"elapsed", elapsed},
      {"elapsedLabel", bar.elapsedLabel},
      {"positionSec", bar.positionSec},
      {"durationSec", bar.durationSec},
      {"levels", player ? player->Levels() : std::vector<double>(24, 0.0)},
      {"volume", volumePercent()},
      {"duck", player ? player->DuckFactor() : 1.0},
      {"duckLevel", cfg.DuckLevel},
      {"stage", announcer ? announcer->Stage() : ""},
      {"airText", airText},
      {"airKind", airKind},
      {"airTime", airTime},
      {"deviceUid", uid},
      {"cacheCount", catalog ? catalog->Count() : 0},
      {"track", player ? player->StreamURL() : ""},
      {"networkName", displayNetworkName(networkName)},
      {"storeName", feed.storeName},
      {"accent", accent},
      {"logoOnWhite", onWhite},
      {"unregistered", TrimSpace(networkName).empty() && feed.storeID == 0},
      {"updatePhase", phase},
      {"updateVersion", version},
      {"updateHold", hold},
      {"nowKind", nowKind},
      {"nowTitle", nowTitle},
      {"syncDone", deskReady},
      {"syncTotal", deskTotal},
      {"sync", nlohmann::json::parse(toJSON(syncSnap).dump())},
      {"ws", ws},
      {"deskRequests", deskRequests},
      {"blocked", blocked},
      {"blockedSince", hourMinute(since)},
  };
  // The logo is a data URL of up to several megabytes: it goes out in the
  // first payload and whenever it changes; a payload without the key leaves
  // the page's logo as it is.
  if (logo) s["logoDataUrl"] = std::move(*logo);
  return s;
}

nlohmann::json liveChanges(nlohmann::json& sent, nlohmann::json state) {
  if (!sent.is_object()) sent = nlohmann::json::object();
  nlohmann::json out = nlohmann::json::object();
  for (auto& [key, value] : state.items()) {
    if (key == "logoDataUrl") {
      out[key] = std::move(value);
      continue;
    }
    // The levels change with every tick while music plays and the page
    // draws no meter from them: pushing each change cost more than the rest
    // of the feed together. They go out with the whole state.
    if (key == "levels" && sent.contains(key)) continue;
    auto was = sent.find(key);
    if (was != sent.end() && *was == value) continue;
    sent[key] = value;
    out[key] = std::move(value);
  }
  return out;
}

void App::emitState(const Context& c, Duration tick) {
  pageFeed feed;
  auto next = Context::Clock::now();
  for (;;) {
    // A hidden window is fed nothing, so it costs nothing; the ticks it
    // missed are not made up for.
    if (!watch.WaitShown(c)) return;
    next += tick;
    auto now = Context::Clock::now();
    if (next < now) next = now;  // a slow tick is not made up for
    if (!c.Sleep(next - now)) return;
    if (watch.TakeWhole()) feed = pageFeed{};
    nlohmann::json changes = liveChanges(feed.sent, liveState(feed, Context::Clock::now()));
    if (!changes.empty()) emit("player", changes);
  }
}

void App::pageVisible(bool shown) { watch.SetShown(shown); }

void App::emitDeskChanged(const nlohmann::json& msg) { emit("deskChanged", msg); }
void App::emitDeskFailed(const nlohmann::json& msg) { emit("deskFailed", msg); }
void App::emitDeskNotice(std::string_view id) { emit("deskNotice", {{"id", id}}); }
void App::emitDeskApp() { deskChanged(); }

}  // namespace radio
