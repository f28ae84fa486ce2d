#include "shell/bridge.h"

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "announce/tts.h"
#include "playback/player_peer_test.h"
#include "shell/app.h"
#include "shell/branding.h"
#include "storage/app_paths.h"
#include "testing/result_matchers.h"
#include "testing/tempdir.h"
#include "serverlink/radio_sync_peer_test.h"

namespace radio {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// The answer of one call, waited for with a generous bound.
Result<json> callOn(pageBridge& b, std::string method, json args = json::array()) {
  auto p = std::make_shared<std::promise<Result<json>>>();
  auto f = p->get_future();
  b.Call(std::move(method), std::move(args), [p](Result<json> r) { p->set_value(std::move(r)); });
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Fail(Error("no answer"));
  return f.get();
}

TEST(PageBridge, UnknownOperationsAndBadArgumentsAreRejected) {
  pageBridge b;
  b.Bind("Echo", [](const json& args) -> Result<json> { return args.at(0).get<int>() + 1; });
  EXPECT_EQ(*callOn(b, "Echo", {41}), 42);
  auto unknown = callOn(b, "Nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "operação desconhecida: Nope");
  auto bad = callOn(b, "Echo", {"x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "argumento inválido: Echo");
  auto missing = callOn(b, "Echo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "argumento inválido: Echo");
}

TEST(PageBridge, SlowCallsDoNotHoldUpOthersAndQueuedOnesEndAtClose) {
  auto b = std::make_unique<pageBridge>(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked{0};
  b->Bind("Wait", [released, &blocked](const json&) -> Result<json> {
    blocked++;
    released.wait();
    return true;
  });
  b->Bind("Quick", [](const json&) -> Result<json> { return "ok"; });

  std::vector<std::future<Result<json>>> waiting;
  for (int i = 0; i < 3; ++i) {
    auto p = std::make_shared<std::promise<Result<json>>>();
    waiting.push_back(p->get_future());
    b->Call("Wait", json::array(), [p](Result<json> r) { p->set_value(std::move(r)); });
  }
  // Both workers are taken; the third call waits in the queue.
  while (blocked.load() < 2) std::this_thread::yield();
  std::thread closer([&] { b->Close(std::chrono::seconds(30)); });
  // The queued call is answered at once, before the running ones end.
  auto third = waiting[2].get();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Text(), "programa encerrando");
  release.set_value();
  closer.join();
  EXPECT_TRUE(*waiting[0].get());
  EXPECT_TRUE(*waiting[1].get());
  auto late = callOn(*b, "Quick");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "programa encerrando");
}

// The window shell at the edge of the test: keeps the events it is given.
class eventWindow : public WindowShell {
public:
  Result<> Run(const WindowOptions&) override { return {}; }
  void Quit() override {}
  void Show() override {}
  void Emit(std::string_view name, const json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
  }
  std::string_view RunName() const override { return "run"; }
  std::string_view BeforeCloseName() const override { return "close"; }
  std::vector<json> named(std::string_view name) {
    std::lock_guard lock(mu);
    std::vector<json> out;
    for (const auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
};

class BridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    setenv("QVRADIO_WS_URL", "ws://127.0.0.1:1/", 1);
    auto made = NewAppAt(Platform{.window = window}, dir / "BrisvaneRadio");
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    app = *made;
  }
  void TearDown() override {
    if (app) app->shutdown();
    unsetenv("QVRADIO_WS_URL");
  }
  Result<json> call(std::string method, json args = json::array()) {
    auto p = std::make_shared<std::promise<Result<json>>>();
    auto f = p->get_future();
    app->onPageCall(std::move(method), std::move(args), [p](Result<json> r) { p->set_value(std::move(r)); });
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Fail(Error("no answer"));
    return f.get();
  }

  testing::TempDir dir;
  std::shared_ptr<eventWindow> window = std::make_shared<eventWindow>();
  std::shared_ptr<App> app;
};

TEST_F(BridgeTest, EveryOperationAnswersInItsShape) {
  struct Case {
    const char* op;
    json args;
    json::value_t type;
  } cases[] = {
      {"Bootstrap", json::array(), json::value_t::object},
      {"Timeline", json::array(), json::value_t::array},
      {"DeskRequest", {"alert.play", {{"id", "b1"}}}, json::value_t::object},
      {"SetChimeEnabled", {true}, json::value_t::boolean},
      {"ServerURL", json::array(), json::value_t::string},
      {"SetServerURL", {"wss://x.example/"}, json::value_t::string},
      {"DeskAppUI", json::array(), json::value_t::object},
      {"ChimeEnabled", json::array(), json::value_t::boolean},
      {"Version", json::array(), json::value_t::string},
      {"DeviceUID", json::array(), json::value_t::string},
      {"CacheCount", json::array(), json::value_t::number_integer},
      {"StreamURL", json::array(), json::value_t::string},
      {"Status", json::array(), json::value_t::string},
      {"IsMuted", json::array(), json::value_t::boolean},
      {"IsPlaying", json::array(), json::value_t::boolean},
      {"IsLoading", json::array(), json::value_t::boolean},
      {"ElapsedSeconds", json::array(), json::value_t::number_integer},
      {"Levels", json::array(), json::value_t::array},
      {"Volume", json::array(), json::value_t::number_integer},
      {"SaveConfig", {{{"modelId", "m2"}}}, json::value_t::object},
      {"SaveVoices", {{{"alerta", "v9"}}}, json::value_t::object},
      {"SaveVignette", {"vin2"}, json::value_t::object},
      {"SaveVignetteEnabled", {{{"alerta", true}}}, json::value_t::object},
      {"SaveDuckLevel", {30}, json::value_t::object},
      {"Config", json::array(), json::value_t::object},
      {"History", json::array(), json::value_t::array},
      {"CacheStatus", {json::array({{{"category", "alerta"}, {"speech", "oi"}}})}, json::value_t::array},
      {"Health", json::array(), json::value_t::object},
  };
  for (const auto& c : cases) {
    auto r = call(c.op, c.args);
    ASSERT_TRUE(r) << c.op << ": " << r.error().Text();
    EXPECT_EQ(r->type(), c.type) << c.op << ": " << r->dump();
  }
  EXPECT_EQ((*call("Version")).get<std::string>(), std::string(appVersion));
  EXPECT_EQ((*call("DeviceUID")).get<std::string>(), app->uid);
  json cfg = *call("Config");
  EXPECT_EQ(cfg["modelId"], "m2");
  EXPECT_EQ(cfg["voices"]["alerta"], "v9");
  EXPECT_EQ(cfg["vignette"], "vin2");
  EXPECT_EQ(cfg["vignetteEnabled"]["alerta"], true);
  json status = *call("CacheStatus", {json::array({{{"category", "alerta"}, {"speech", "oi"}}})});
  EXPECT_EQ(status[0]["hash"], hashOf("oi", "v9", "m2"));
  EXPECT_EQ(status[0]["cached"], false);
  EXPECT_EQ((*call("Health")), (json{{"cachedAudios", 0}, {"announcements", 0}}));

  // Errors reach the page as rejections with their text.
  auto voices = call("Voices");
  ASSERT_FALSE(voices);
  EXPECT_EQ(voices.error().Text(), "lista de vozes no servidor");
  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{
           {"SetChimeEnabled", {"yes"}}, {"SaveDuckLevel", {"10"}}, {"SaveConfig", {{{"duckLevel", "x"}}}},
           {"CacheStatus", {{1, 2}}}, {"DeskRequest", json::array()}, {"SaveVoices", {{{"alerta", 3}}}}}) {
    auto r = call(op, args);
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().Text(), "argumento inválido: " + op);
  }
}

TEST_F(BridgeTest, ServerURLBeforeTheSession) {
  EXPECT_EQ(*call("SetServerURL", {"wss://outro.example/"}), "locked");
  EXPECT_EQ(*call("ServerURL"), "ws://127.0.0.1:1/");
  json desk = *call("DeskRequest", {"alert.play"});
  EXPECT_EQ(desk["ok"], false);
  EXPECT_EQ(desk["code"], "sem_conexao");
  EXPECT_EQ(desk["error"], "WSS desligado");
}

TEST_F(BridgeTest, DuckLevelZeroIsStoredOnlyByItsOwnOperation) {
  ASSERT_TRUE(call("SaveDuckLevel", {40}));
  json kept = *call("SaveConfig", {{{"duckLevel", 0}, {"vignette", "v"}}});
  EXPECT_EQ(kept["duckLevel"], 40);
  EXPECT_EQ(kept["vignette"], "v");
  json zero = *call("SaveDuckLevel", {0});
  EXPECT_EQ(zero["duckLevel"], 0);
  EXPECT_EQ(app->store->Config().DuckLevel, 0);
  EXPECT_EQ((*call("SaveDuckLevel", {150}))["duckLevel"], 150);
}

TEST_F(BridgeTest, ChimeSwitch) {
  EXPECT_EQ(*call("ChimeEnabled"), true);
  EXPECT_EQ(*call("SetChimeEnabled", {false}), false);
  EXPECT_EQ(*call("ChimeEnabled"), false);
  EXPECT_EQ((*call("Bootstrap"))["chimeEnabled"], false);
}

TEST_F(BridgeTest, TimelineShowsTheTwentyNewestPlaysThatWereNotInterrupted) {
  Zone sp = *LoadZone("America/Sao_Paulo");
  for (int i = 0; i < 25; ++i) {
    PlayLogRow row;
    row.PlayedAt = Time::Date(2026, 3, 1, 8, i, 0, 0, sp);
    row.MediaID = std::to_string(i);
    row.Filename = "f" + std::to_string(i) + ".mp3";
    row.Kind = i == 24 ? "spot" : "music";
    row.Source = "MUSIC_TEMPLATE";
    row.Outcome = i == 22 ? "INTERRUPTED" : i == 23 ? "interrupted" : i == 10 ? "Interrupted" : "COMPLETED";
    row.ReplayRef = "r" + std::to_string(i);
    ASSERT_TRUE(app->rdb->Queues().EnqueuePlayLog(row));
  }
  json t = *call("Timeline");
  ASSERT_EQ(t.size(), 20u);
  EXPECT_EQ(t[0], (json{{"time", "08:24"}, {"kind", "spot"}, {"class", "Spot"}, {"title", "f24.mp3"}, {"replayId", "r24"}}));
  EXPECT_EQ(t[1]["title"], "f21.mp3");
  EXPECT_EQ(t[1]["kind"], "musica");
  EXPECT_EQ(t[1]["class"], "Música");
  // 24, 21..11, 9..2: the interrupted 22, 23 and 10 are skipped.
  EXPECT_EQ(t[12]["title"], "f9.mp3");
  EXPECT_EQ(t[19]["title"], "f2.mp3");
}

TEST_F(BridgeTest, BootstrapAndLiveStateCarryTheirKeys) {
  json boot = *call("Bootstrap");
  EXPECT_EQ(boot.size(), 16u) << boot.dump();
  for (const char* k : {"templates", "config", "history", "deviceUid", "cacheCount", "debug", "debugDir", "networkName",
                        "storeName", "logoDataUrl", "accent", "logoOnWhite", "unregistered", "version", "deskapp",
                        "chimeEnabled"}) {
    EXPECT_TRUE(boot.contains(k)) << k;
  }
  EXPECT_EQ(boot["networkName"], "Player não encontrado");
  EXPECT_EQ(boot["unregistered"], true);
  EXPECT_TRUE(boot["deskapp"].is_object());

  pageFeed feed;
  json s = app->liveState(feed, Context::Clock::now());
  EXPECT_EQ(s.size(), 39u) << s.dump();
  EXPECT_EQ(s["networkName"], "Player não encontrado");
  EXPECT_EQ(s["positionSec"], 0);
  EXPECT_EQ(s["durationSec"], 0);
  EXPECT_EQ(s["ws"], "down");
  EXPECT_EQ(s["levels"].size(), 24u);
  EXPECT_EQ(s["storeName"], "");

  // The store name is read again at most once a second.
  ASSERT_TRUE(app->rdb->Server().SaveServerIdentity({.StoreID = 3, .StoreName = "Loja Centro"}));
  auto t = Context::Clock::now();
  EXPECT_EQ(app->liveState(feed, t)["storeName"], "");
  json later = app->liveState(feed, t + std::chrono::seconds(2));
  EXPECT_EQ(later["storeName"], "Loja Centro");
  EXPECT_EQ(later["unregistered"], false);
}

// The bar shows the item's own time, not the radio's time switched on (none
// here), and the length its decoder read where the catalogue gives none.
TEST_F(BridgeTest, TheBarShowsTheTimeOfTheItemOnTheAir) {
  core::MediaSchedule m;
  m.ID = "9";
  m.Kind = "music";
  m.Filename = "Trio Brisa - Manhã na Feira";
  auto item = std::make_shared<const core::Decision>(core::Decision{.Media = m});
  auto now = SteadyOutputClock()->Now();
  PlayerTestPeer::SetOnAir(*app->player, item, m.Filename, now - std::chrono::seconds(30), 48000);
  pageFeed feed;
  json s = app->liveState(feed, Context::Clock::now());
  EXPECT_EQ(s["positionSec"], 30);
  EXPECT_EQ(s["durationSec"], 48);
  EXPECT_EQ(s["elapsedLabel"], "0:30");
  EXPECT_EQ(s["elapsed"], 0);
}

TEST_F(BridgeTest, TheLogoGoesOutOnlyWhenItChanges) {
  pageFeed feed;
  auto now = Context::Clock::now();
  json first = app->liveState(feed, now);
  ASSERT_TRUE(first.contains("logoDataUrl"));
  EXPECT_EQ(first["logoDataUrl"], "");
  EXPECT_FALSE(app->liveState(feed, now).contains("logoDataUrl"));

  // A network name with surrounding blanks is shown with them; a name
  // alone leaves the logo where it was.
  app->branding->Apply(Context::Background(), R"({"networkName":" Rede Sul "})");
  json named = app->liveState(feed, now);
  EXPECT_EQ(named["networkName"], " Rede Sul ");
  EXPECT_FALSE(named.contains("logoDataUrl"));
  EXPECT_EQ((*call("Bootstrap"))["networkName"], " Rede Sul ");

  app->branding->clear();
  json cleared = app->liveState(feed, now);
  EXPECT_FALSE(cleared.contains("logoDataUrl"));  // there was none to take away
  EXPECT_EQ(cleared["networkName"], "Player não encontrado");
}

// The bar counts from the start of what it shows, never from when the radio
// was switched on.
TEST(PlayerBarTime, CountsFromTheStartOfWhatTheBarShows) {
  struct Case {
    const char* name;
    liveSnapshot live;
    std::optional<double> air;
    int64_t position, duration;
    const char* label;
  } cases[] = {
      {"catalogue length", {.PositionMs = 30500, .DurationMs = 48000}, {}, 30, 48, "0:30"},
      {"decoded length only", {.PositionMs = 30500, .DecodedMs = 48900}, {}, 30, 48, "0:30"},
      {"the catalogue's length first", {.PositionMs = 30500, .DurationMs = 60000, .DecodedMs = 48000}, {}, 30, 60, "0:30"},
      {"past its length", {.PositionMs = 222000, .DurationMs = 48000}, {}, 48, 48, "0:48"},
      {"no length at all", {.PositionMs = 75000}, {}, 0, 0, "1:15"},
      {"nothing on the air", {}, {}, 0, 0, "0:00"},
      {"an announcement alone", {}, 12.7, 0, 0, "0:12"},
  };
  for (const auto& c : cases) {
    barTime t = playerBarTime(c.live, c.air);
    EXPECT_EQ(t.positionSec, c.position) << c.name;
    EXPECT_EQ(t.durationSec, c.duration) << c.name;
    EXPECT_EQ(t.elapsedLabel, c.label) << c.name;
  }
}

TEST(LiveChanges, OnlyWhatDiffersFromWhatThePageHasGoesOut) {
  json sent;
  json state = {{"status", "live"}, {"elapsed", 1}, {"levels", {0.1, 0.2}}, {"sync", {{"done", 0}}}, {"logoDataUrl", "data:x"}};
  EXPECT_EQ(liveChanges(sent, state), state);  // the first state goes whole
  EXPECT_FALSE(sent.contains("logoDataUrl"));  // never kept: it is compared by version upstream

  struct Case {
    const char* what;
    json state, want;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing changed", {{"status", "live"}, {"elapsed", 1}, {"levels", {0.1, 0.2}}}, json::object()},
           {"one value", {{"status", "live"}, {"elapsed", 2}}, {{"elapsed", 2}}},
           {"the levels alone", {{"status", "live"}, {"elapsed", 2}, {"levels", {0.1, 0.3}}}, json::object()},
           {"one value in an object", {{"status", "live"}, {"elapsed", 2}, {"sync", {{"done", 1}}}},
            {{"sync", {{"done", 1}}}}},
           {"a logo, though the same", {{"status", "live"}, {"elapsed", 2}, {"logoDataUrl", "data:x"}},
            {{"logoDataUrl", "data:x"}}},
       }) {
    EXPECT_EQ(liveChanges(sent, c.state), c.want) << c.what;
  }
  EXPECT_EQ(sent, (json{{"status", "live"}, {"elapsed", 2}, {"levels", {0.1, 0.2}}, {"sync", {{"done", 1}}}}));
}

// Waits with a generous bound until a "player" payload from index `from` on
// satisfies pred; its index, or -1.
template <class Pred>
int awaitPlayer(eventWindow& w, size_t from, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto states = w.named("player");
    for (size_t i = from; i < states.size(); ++i) {
      if (pred(states[i])) return static_cast<int>(i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST_F(BridgeTest, StartedApplicationFeedsThePageAndForwardsDeskEvents) {
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  app->startup(shellCtx);
  ASSERT_EQ(awaitPlayer(*window, 0, [](const json&) { return true; }), 0);
  EXPECT_EQ(window->named("player")[0].size(), 39u);

  // Then only what changed: the store, once it is known, without the keys
  // that stayed (the device UID).
  ASSERT_TRUE(app->rdb->Server().SaveServerIdentity({.StoreID = 3, .StoreName = "Loja Centro"}));
  int named = awaitPlayer(*window, 1, [](const json& s) { return s.value("storeName", "") == "Loja Centro"; });
  ASSERT_GT(named, 0);
  json change = window->named("player")[named];
  EXPECT_FALSE(change.contains("deviceUid")) << change.dump();
  EXPECT_FALSE(change.contains("logoDataUrl")) << change.dump();
  EXPECT_EQ(change.value("unregistered", true), false);

  // A page that loads again asks for its snapshot: the next state goes
  // whole, the logo with it.
  ASSERT_TRUE(call("Bootstrap"));
  int whole = awaitPlayer(*window, named + 1, [](const json& s) { return s.size() == 39u; });
  ASSERT_GT(whole, named);
  EXPECT_EQ(window->named("player")[whole]["storeName"], "Loja Centro");

  RadioSyncTestPeer::DeskChanged(*app->sync, json{{"type", "deskChanged"}, {"kinds", {"oferta"}}});
  RadioSyncTestPeer::DeskFailed(*app->sync, json{{"commandId", "c1"}, {"code", "x"}});
  app->emitDeskNotice("bloq.pc.usb");
  EXPECT_EQ(window->named("deskChanged").at(0)["kinds"], json({"oferta"}));
  EXPECT_EQ(window->named("deskFailed").at(0)["commandId"], "c1");
  EXPECT_EQ(window->named("deskNotice").at(0), (json{{"id", "bloq.pc.usb"}}));
  app->shutdown();
  closeShell();
  auto late = call("Version");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "programa encerrando");
}

TEST_F(BridgeTest, AHiddenWindowIsFedNothingUntilItShowsAgain) {
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  app->startup(shellCtx);
  ASSERT_EQ(awaitPlayer(*window, 0, [](const json&) { return true; }), 0);

  app->pageVisible(false);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!app->watch.Parked() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(app->watch.Parked()) << "the feed kept running behind a hidden window";
  size_t before = window->named("player").size();
  ASSERT_TRUE(app->rdb->Server().SaveServerIdentity({.StoreID = 4, .StoreName = "Loja Norte"}));
  EXPECT_EQ(window->named("player").size(), before);

  // Shown again, the first payload brings what changed meanwhile.
  app->pageVisible(true);
  EXPECT_GE(awaitPlayer(*window, before, [](const json& s) { return s.value("storeName", "") == "Loja Norte"; }),
            static_cast<int>(before));
  app->shutdown();
  closeShell();
}

}  // namespace
}  // namespace radio

namespace radio {
namespace {

TEST_F(BridgeTest, NetworkTargetsOfAnInstall) {
  app->hosts.mediaFileHost = "files.example";
  app->hosts.develFileHost = "files-dev.example";
  app->hosts.releaseHost = "releases.example";
  app->hosts.connectivityHost = "check.example";
  auto names = [](const std::vector<netTarget>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t.Name);
    return out;
  };

  // A lab override: the development file host serves content and updates.
  auto lab = app->netTargets();
  EXPECT_EQ(lab.front().Name, "WSS");
  EXPECT_EQ(lab.front().URL, "ws://127.0.0.1:1/");
  EXPECT_EQ(lab[1].URL, "https://files-dev.example/");
  EXPECT_EQ(lab[1].Note, "host do CDN (sem URL de arquivo sincronizada)");
  EXPECT_FALSE(lab[1].JudgeHTTP);
  EXPECT_EQ(lab[2].URL, "https://files-dev.example/desktop-radio/updates/");
  EXPECT_EQ(lab.back().Name, "Controle");
  EXPECT_EQ(lab.back().URL, "https://check.example/generate_204");
  EXPECT_TRUE(lab.back().JudgeHTTP);

  unsetenv("QVRADIO_WS_URL");
  auto shop = app->netTargets();
  setenv("QVRADIO_WS_URL", "ws://127.0.0.1:1/", 1);
  EXPECT_EQ(shop[1].URL, "https://files.example/");
  EXPECT_EQ(shop[2].URL, "https://releases.example/desktop-radio/updates/" + std::string(appVersion) + "/BrisvaneRadio");
  EXPECT_THAT(names(shop), ::testing::IsSupersetOf({"WSS", "Conteúdo", "Update", "Controle"}));
}

}  // namespace
}  // namespace radio
