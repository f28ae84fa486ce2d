#include "shell/app.h"

#include <ranges>

#include "announce/desk_app.h"
#include "announce/desk_link.h"
#include "announce/desk_panel_app.h"
#include "announce/hid_bridge.h"
#include "internal/base/exe.h"
#include "internal/base/file.h"
#include "internal/base/test_seam.h"
#include "internal/update/selfupdate.h"
#include "serverlink/endpoint.h"
#include "serverlink/radio_sync.h"
#include "serverlink/relay_net.h"
#include "serverlink/restore.h"
#include "serverlink/update_link.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"
#include "shell/autostart.h"
#include "shell/branding.h"
#include "storage/app_paths.h"
#include "storage/bootlog.h"
#include "storage/device_uid.h"
#include "storage/keys.h"
#include "storage/migrate.h"

namespace radio {

Result<std::shared_ptr<App>> NewApp(Platform platform, const std::vector<std::string>& args) {
  auto exe = currentExe();
  if (!exe) return Fail(exe.error());
  return NewAppAt(std::move(platform), *exe, args);
}

void writeUpdateHealth(const std::vector<std::string>& args, const std::string& stateDir) {
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  update::maybeWriteUpdateHealth(rest, stateDir, std::string(appVersion),
                                 [](std::string_view line) { bootLogLine(line); });
}

// The session once startup has made it. The self-update exists before it
// and may outlive it, so its hooks reach the session only through here.
struct linkView {
  std::mutex mu;
  std::weak_ptr<RadioSync> sync;

  std::shared_ptr<RadioSync> get() {
    std::lock_guard lock(mu);
    return sync.lock();
  }
};

namespace {

// Downloads of update artifacts may take this long in all.
constexpr Duration kUpdateDownloadLimit = std::chrono::seconds(600);

// The self-update controller with its hooks into this program. Without a
// session, offers are judged as arriving over an unverified direct link.
std::shared_ptr<update::SelfUpdate> newSelfUpdate(const AppPaths& paths, std::shared_ptr<RadioDB> rdb,
                                                  RadioLog trace, const std::shared_ptr<linkView>& link) {
  update::SelfUpdateHooks hooks;
  hooks.Relay = [link] {
    auto s = link->get();
    return s ? linkRelay(*s) : std::string();
  };
  hooks.VerifiedLink = [link] {
    auto s = link->get();
    return s && linkVerified(*s);
  };
  hooks.SaveJob = [rdb](const update::Job& job) { return rdb->UpdateJob().SaveUpdateJob(job); };
  hooks.LoadJob = [rdb] { return rdb->UpdateJob().LoadUpdateJob(); };
  hooks.Trace = [trace](std::string_view name, const nlohmann::json& fields) { trace.Event(name, fields); };
  hooks.BootLog = [](std::string_view line) { bootLogLine(line); };
  hooks.Devel = [root = paths.root] { return develMarked(root); };
  auto upd = update::NewSelfUpdate(paths.root, paths.state, std::string(appVersion), std::move(hooks),
                                   relayUpdateClient(sharedRelayNet(), kUpdateDownloadLimit));
  // A copy built for the tests may take the offer keys of a test's own
  // release server (standard Base64, separated by commas); BrisvaneRadio
  // keeps the built-in ones.
  if (auto keys = testSeam("RADIO_TEST_OFFER_KEYS")) {
    std::vector<std::string> texts;
    for (auto k : std::views::split(std::string_view(*keys), ',')) texts.emplace_back(k.begin(), k.end());
    upd->SetOfferKeys(update::DecodeKeys(texts));
  }
  return upd;
}

}  // namespace

Result<std::shared_ptr<App>> NewAppAt(Platform platform, const std::string& exe, const std::vector<std::string>& args) {
  auto templates = loadTemplates();
  if (!templates) return Fail(templates.error());

  auto paths = resolveAppPathsFor(exe);
  if (!paths) return Fail(paths.error());

  Key key = exeMasterKey();

  auto opened = openRadioDB(paths->state, key);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<RadioDB> rdb = std::move(opened->db);
  if (!opened->healed.empty()) Logf("radio db", "{}", opened->healed);

  auto loaded = loadStore(paths->state, templates->Defaults);
  if (!loaded) {
    rdb->Close();
    return Fail(loaded.error());
  }
  std::shared_ptr<Store> store = std::move(*loaded);
  store->AttachDB(rdb);

  bool debug = debugEnabled(store->Config());

  auto uid = loadOrCreateUID(paths->identity, debug);
  if (!uid) {
    rdb->Close();
    return Fail(uid.error());
  }
  rdb->SetDeviceUID(*uid);

  migrateInstall(paths->root, paths->identity, paths->state, key, rdb.get());

  // Only listed here: every file is checked beside the first plays, once
  // the tasks start (startPlaying).
  std::shared_ptr<Catalog> catalog = NewCatalog(paths->state + "/media", key, rdb);

  std::shared_ptr<ProgramHub> hub = NewProgramHub();

  std::shared_ptr<Branding> branding = NewBranding(rdb, paths->state + "/branding", key);
  bool hasProgram = hydrateProgram(
      rdb.get(), hub.get(), [branding](std::string_view payload) { branding->Apply(Context::Background(), payload); },
      *uid);

  RadioLog trace;
  if (auto t = NewRadioLog(paths->root, *uid); !t) {
    Logf("logs", "{}", t.error().Text());
  } else {
    trace = *t;
    setBootLogRoot(trace.Dir());
    Logf("logs", "{}", trace.Dir());
    bootLog("session uid={} logs={} program={}", *uid, trace.Dir(), GoValue(hasProgram));
  }

  auto player = NewPlayer(templates->Store.Stream, catalog, hub, trace, rdb);
  if (platform.audio) player->SetAudioDevice(platform.audio);

  // Spoken calls are cached here; a failure shows up as each call's own.
  const std::string ttsDir = paths->state + "/tts";
  if (auto made = MakeDirs(ttsDir); !made) Logf("tts", "{}", made.error().Text());
  std::shared_ptr<TTS> tts = NewTTS(rdb, ttsDir, key);
  if (ttsOfflineForced(paths->root)) bootLog("tts.offline marker={}", kTTSOfflineMarker);
  std::shared_ptr<Announcer> announcer = NewAnnouncer(player, tts, store);
  announcer->SetTrace(trace);

  auto link = std::make_shared<linkView>();
  std::shared_ptr<update::SelfUpdate> upd = newSelfUpdate(*paths, rdb, trace, link);
  player->SetUpdate(upd);
  writeUpdateHealth(args, paths->state);

  std::shared_ptr<DeskApp> deskApp = NewDeskApp(paths->state + "/deskapp", key, rdb, *uid);

  auto app = std::make_shared<App>();
  app->player = std::move(player);
  app->store = std::move(store);
  app->templates = std::move(*templates);
  app->catalog = std::move(catalog);
  app->hub = std::move(hub);
  app->branding = std::move(branding);
  app->rdb = std::move(rdb);
  app->selfUpdate = upd;
  app->tts = std::move(tts);
  app->announcer = std::move(announcer);
  app->upd = std::move(upd);
  app->link = std::move(link);
  app->trace = trace;
  app->uid = *uid;
  app->startedAt = LocalNow();
  app->installPath = paths->root;
  app->statePath = paths->state;
  app->hasProgram = hasProgram;
  app->platform = std::move(platform);
  app->desk = NewDeskPanel(deskApp);
  app->deskApp = std::move(deskApp);
  app->bridge = std::make_unique<pageBridge>();
  bindPageOperations(*app, *app->bridge);
  return app;
}

App::~App() {
  // An application that never started still owns its database.
  if (!shutDown_.load() && rdb) rdb->Close();
}

void App::startPlaying() {
  if (playing_) return;
  playing_ = true;
  auto [run, stop] = WithCancel(Context::Background());
  runCtx = run;
  cancel = stop;

  // A hand-off may come before the window: the player tries one at its
  // first choice.
  if (selfUpdate) selfUpdate->SetQuit([this] { quitForHandoff(); });
  if (player) {
    tasks_.Go("player", [this, run = runCtx] { player->Run(run); });
  }
  // The start-up check of every cached file runs beside the plays: the
  // player checks each file it opens in full, so nothing unchecked reaches
  // the air meanwhile.
  if (catalog) {
    tasks_.Go("cacheScan", [this, run = runCtx] {
      // Reading every cached file would compete with the first item for
      // the disk and the processor: the check begins once that item is on
      // the air, or after scanHold when none comes (nothing to play yet, no
      // sound device).
      const auto until = Context::Clock::now() + scanHold;
      while (player && !player->IsPlaying() && Context::Clock::now() < until &&
             run.Sleep(std::chrono::milliseconds(50))) {
      }
      if (run.Done()) return;
      auto scan = catalog->Scan(run);
      if (scan.removed > 0) Logf("cache scan", "{} valid, {} removed", scan.valid, scan.removed);
    });
  }
  if (hasProgram && player) player->Play();
}

void App::startup(const Context& shell) {
  startPlaying();
  ctx = shell;
  bool quit = false;
  {
    std::lock_guard lock(quitMu_);
    started = true;
    quit = quitWanted_;
  }
  // The hand-off came before the window: it closes as soon as it is there.
  if (quit && platform.window) platform.window->Quit();

  if (deskApp) deskApp->SetNotify([this] { deskChanged(); });
  shellTasks_.Go("watchShowRequests", [this] { watchShowRequests(); });

  sync = std::make_shared<RadioSync>(uid, catalog, hub, rdb, branding, selfUpdate, NewDeskLink(deskApp), trace,
                                     linkOptions{.programDir = installPath, .defaultEndpoint = hosts.defaultEndpoint});
  if (link) {
    std::lock_guard lock(link->mu);
    link->sync = sync;
  }
  startTray();
  sync->hydrateFiles(uid);
  sync->SetPlayer(player);
  sync->SetOnProgram([this] { programReady(); });
  if (tts) tts->SetRemote(sessionSynth(sync));
  if (announcer) {
    announcer->SetOnStage([weak = std::weak_ptr<RadioSync>(sync)] {
      if (auto s = weak.lock()) s->NotifyPlayerStatus();
    });
  }
  sync->SetRemoteFn([this](const nlohmann::json& cmd) { return applyRemote(cmd); });
  sync->SetStatusFn([this] { return deskStatus(); });
  sync->SetOnDeskChanged([this](const nlohmann::json& m) { emitDeskChanged(m); });
  sync->SetOnDeskFailed([this](const nlohmann::json& m) { emitDeskFailed(m); });

  tasks_.Go("radioSync", [s = sync, run = runCtx] { s->Run(run); });
  tasks_.Go("watchUpdateHandoff", [this, run = runCtx] { watchUpdateHandoff(run); });
  tasks_.Go("emitState", [this, run = runCtx] { emitState(run); });
  if (platform.shortcuts) {
    shellTasks_.Go("ensureUserAutostart", [s = platform.shortcuts] { ensureUserAutostart(*s); });
  }
  startHID();
}

bool App::beforeClose() {
  std::string_view name = platform.window ? platform.window->BeforeCloseName() : "beforeClose";
  bootLog("close: window {}", name);
  return false;
}

void App::releaseInstance() {
  std::unique_ptr<instance> held;
  {
    std::lock_guard lock(instMu_);
    held = std::move(inst);
  }
  if (held) held->Close();
}

void App::shutdown() {
  if (shutDown_.exchange(true)) return;
  bootLog("close: shutdown");
  stopHID();
  releaseInstance();
  stopTray();
  cancel();
  // Every task stops before the objects it uses go away.
  for (const auto& name : tasks_.JoinAll(joinBound)) {
    bootLog("close: task {} still running after {}", name, GoDuration(joinBound));
    overstayed_ = true;
  }
  // Both end promptly once the run context is cancelled.
  if (hid) hid->Wait();
  if (deskApp) deskApp->WaitRuns();
  if (bridge) {
    for (const auto& name : bridge->Close(joinBound)) {
      bootLog("close: {} still running after {}", name, GoDuration(joinBound));
      overstayed_ = true;
    }
  }
  // A task still running may be in the middle of a write: the database
  // stays open (every write is already back in radio.db) and the process
  // ends without destroying it.
  if (rdb && !overstayed_) rdb->Close();
}

void App::emit(std::string_view name, const nlohmann::json& payload) {
  if (!started || !platform.window) return;
  platform.window->Emit(name, payload);
}

bool App::playerUnregistered() {
  if (branding && !TrimSpace(branding->State().first).empty()) return false;
  if (rdb && rdb->Server().LoadServerIdentity().StoreID != 0) return false;
  return true;
}

void App::programReady() {
  if (paused.load()) return;
  if (player) player->Play();
}

void App::watchUpdateHandoff(const Context& c, Duration tick) {
  while (c.Sleep(tick)) {
    if (!upd || !upd->Ready()) continue;
    if (player && player->blocksUpdate()) continue;
    bootLog("close: update ready handoff while idle/unregistered");
    if (upd->TryHandoff()) return;
  }
}

void App::quitForHandoff() {
  bootLog("close: update handoff Quit");
  releaseInstance();
  bool windowUp = false;
  {
    std::lock_guard lock(quitMu_);
    quitWanted_ = true;
    windowUp = started;
  }
  if (windowUp && platform.window) platform.window->Quit();
}

void App::startTray() {
  if (!platform.tray) return;
  TrayOptions o;
  o.tooltip = "Brisvane Radio";
  o.iconPNG = platform.iconPNG;
  o.items = {
      {"Abrir", "Mostrar a janela", [this] { showFromTray(); }},
      {"Servidor...", "Definir o servidor deste player", [this] { openServerDialog(); }},
      {"", "", nullptr},
      {"Sair", "Encerrar o player", [this] { quitFromTray(); }},
  };
  o.onActivate = [this] { showFromTray(); };
  o.onExit = [] { bootLog("close: tray exit callback"); };
  platform.tray->Start(std::move(o));
}

void App::stopTray() {
  bootLog("close: tray stop");
  if (trayStopped_.exchange(true)) return;
  if (platform.tray) platform.tray->Stop();
}

void App::showFromTray() {
  if (started && platform.window) platform.window->Show();
}

void App::openServerDialog() {
  if (!started) return;
  showFromTray();
  emit("serverDialog");
}

void App::quitFromTray() {
  bootLog("close: tray Sair");
  if (started && platform.window) platform.window->Quit();
}

void App::watchShowRequests() {
  if (!showCh) return;
  while (showCh->Wait(ctx)) showFromTray();
}

}  // namespace radio
