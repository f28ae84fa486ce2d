#pragma once

// The application object: builds every long-lived service once, wires them
// together when the window opens, runs the background tasks and stops them
// when the window closes.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/base/self_update.h"
#include "announce/announcer.h"
#include "announce/call_pipeline.h"
#include "announce/desk_panel.h"
#include "announce/tts.h"
#include "announce/key_source.h"
#include "playback/audio_output.h"
#include "playback/player.h"
#include "playback/programhub.h"
#include "serverlink/desk_requests.h"
#include "shell/bridge.h"
#include "shell/instance.h"
#include "shell/net_probe.h"
#include "shell/page_hooks.h"
#include "shell/page_watch.h"
#include "shell/tasks.h"
#include "shell/templates.h"
#include "shell/window_shell.h"
#include "storage/catalog.h"
#include "storage/radio_db.h"
#include "storage/radiolog.h"
#include "storage/store.h"

namespace update {
class SelfUpdate;
}

namespace radio {

class Branding;
class RadioSync;
class DeskApp;
class hidBridge;
struct linkView;

// Hosts and services the support tools reach (build settings); tests bring
// loopback ones.
struct shellHosts {
  std::string mediaFileHost;
  std::string develFileHost;
  std::string releaseHost;
  std::string connectivityHost;
  std::string ipEchoURL;
  // Roots trusted instead of the system's by the network test and the
  // public-address lookup; empty in the program.
  std::string caFile;
  // The network test's resolver; empty for the system's.
  std::function<Result<std::vector<std::string>>(const Context&, const std::string&)> resolve;
  // The built-in default server endpoint; empty for the build setting.
  std::string defaultEndpoint;
};
shellHosts builtInHosts();

// What the page-state feed remembers between ticks.
struct pageFeed {
  Context::Clock::time_point storeReadAt{};
  bool storeRead = false;
  std::string storeName;
  int64_t storeID = 0;
  uint64_t logoSeen = 0;
  // The state as the page has it: the first whole state with every change
  // sent since laid over it (without the logo).
  nlohmann::json sent;
};

// What the operating system provides to the application (platform code).
// Any member may be absent: the step that needs it is skipped.
struct Platform {
  std::shared_ptr<AudioDevice> audio;
  std::shared_ptr<InstanceBackend> instance;
  std::shared_ptr<WindowShell> window;
  std::shared_ptr<TrayIcon> tray;
  std::shared_ptr<ShortcutStore> shortcuts;
  // The keyboards, for the desk panel's USB buttons.
  std::shared_ptr<KeySource> keys;
  // The program icon, a PNG built into the program.
  std::string_view iconPNG;
};

// Threads: NewApp, startPlaying and the window shell's callbacks run on the
// main thread, one after the other; the run group's tasks (player, start-up
// cache check, session, page-state feed, hand-off watcher) from
// startPlaying or startup until shutdown, which cancels and joins them
// before the database closes. The hand-off's quit hook may come from the
// player task before the window is up: `quitMu_` guards `started` against
// `quitWanted_`, so a quit asked before the window is carried out by
// startup.
class App {
public:
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts what needs no window, as soon as the services are built: the
  // run context, the player task (playing a restored programme at once)
  // and the start-up check of the cached media beside it. The entry calls
  // it before the window opens; startup calls it when nobody did. Once.
  void startPlaying();
  // The window shell's callbacks, on its thread.
  void startup(const Context& shell);
  bool beforeClose();
  void shutdown();

  // One page event; dropped before startup or without a window shell.
  void emit(std::string_view name, const nlohmann::json& payload = nullptr);
  bool playerUnregistered();
  // The session's programme-ready hook.
  void programReady();
  // Task: hands a ready update over to the updater while nothing protected
  // is on the air; ends with its context or a successful hand-off.
  void watchUpdateHandoff(const Context& ctx, Duration tick = std::chrono::seconds(1));
  // The self-update's quit hook, run once the updater has been started.
  void quitForHandoff();

  // Tray and show requests.
  void startTray();
  void stopTray();
  void showFromTray();
  void openServerDialog();
  void quitFromTray();
  void watchShowRequests();

  // Frees the single-instance lock once; later calls do nothing.
  void releaseInstance();

  // Remote commands of the server, once the session accepted them: the
  // result map becomes the final acknowledgement (remote_exec.cc).
  nlohmann::json applyRemote(const nlohmann::json& command);
  // The device status heading every player status: 25 keys.
  nlohmann::json deskStatus();
  Result<spokenCall> announceCall(std::string_view kind, const callValueMap& values, std::optional<bool> chime);
  void learnCallValues(std::string_view kind, const callValueMap& values);
  callServices callParts();
  // The page's desk requests: sends one through the session and waits for
  // its answer (at most 10 s); the answer's view for the page.
  nlohmann::json DeskRequest(std::string_view op, const nlohmann::json& data);
  // The USB buttons: listening starts after the other tasks and stops first
  // at shutdown.
  void startHID();
  void stopHID();
  // The desk panel's change hook: the page event "deskapp" with its view.
  void deskChanged();

  // ---- the page's bound operations (any worker thread) ----
  // The window shell's call hook.
  void onPageCall(std::string method, nlohmann::json args, pageBridge::reply done);
  nlohmann::json Bootstrap();
  nlohmann::json Timeline();
  bool SetChimeEnabled(bool on);
  bool ChimeEnabled();
  std::string ServerURL();
  std::string SetServerURL(std::string_view url);
  nlohmann::json DebugReport();
  nlohmann::json NetworkTest();
  nlohmann::json CacheStatus(const nlohmann::json& items);
  nlohmann::json deskView();
  std::string storeName();
  std::string debugDir();
  int64_t volumePercent();

  // ---- page state ----
  // The live state of one tick; moves the feed's memory on.
  nlohmann::json liveState(pageFeed& feed, Context::Clock::time_point now);
  // Task: every `tick` until the context ends, the "player" event with the
  // keys of the live state that changed since the last one (the whole state
  // first, and again after the page asked for it through Bootstrap). Nothing
  // while the window is hidden; the first tick after it shows again carries
  // what changed meanwhile.
  void emitState(const Context& c, Duration tick = std::chrono::milliseconds(80));
  // The window shell's visibility hook: the window went on or off screen.
  void pageVisible(bool shown);
  void emitDeskChanged(const nlohmann::json& msg);
  void emitDeskFailed(const nlohmann::json& msg);
  void emitDeskNotice(std::string_view id);
  void emitDeskApp();

  // ---- support tools ----
  std::vector<netTarget> netTargets();
  std::pair<std::string, bool> contentProbeURL();
  std::string updateProbeURL();
  bool labNetwork();
  std::map<std::string, int64_t> cacheByKind();
  struct programInfo {
    std::string cadence, commercialWindow;
    std::vector<std::string> playlists;
  };
  programInfo programDebug();
  // The static server URL: lab override, else server.url, else the default.
  std::string currentWSURL();

  // Fields, in the order the composition builds them.
  Context ctx = Context::Background();  // the window shell's; set by startup
  std::atomic<bool> started{false};  // the window is up; written under quitMu_
  CancelFunc cancel;
  Context runCtx = Context::Background();
  std::shared_ptr<Player> player;
  std::shared_ptr<Store> store;
  Templates templates;
  std::shared_ptr<Catalog> catalog;
  std::shared_ptr<ProgramHub> hub;
  std::shared_ptr<RadioDB> rdb;
  std::shared_ptr<SelfUpdate> upd;  // what the hand-off watcher asks
  std::shared_ptr<update::SelfUpdate> selfUpdate;
  // Declared before the session: its remote-play tasks use them.
  std::shared_ptr<DeskPanel> desk;  // none until the desk panel is built
  std::shared_ptr<TTS> tts;
  std::shared_ptr<Announcer> announcer;
  std::shared_ptr<RadioSync> sync;  // set by startup
  std::shared_ptr<Branding> branding;
  shellHosts hosts = builtInHosts();
  deskBlockState block;
  // The window's visibility and the page's asks, for the state feed.
  pageWatch watch;
  // The page's bound operations; made by NewApp, closed by shutdown.
  std::unique_ptr<pageBridge> bridge;
  // The session as the self-update's hooks see it (filled by startup).
  std::shared_ptr<linkView> link;
  RadioLog trace;
  std::string uid;
  std::shared_ptr<ShowQueue> showCh;
  Time startedAt;
  std::string installPath;
  std::string statePath;
  std::unique_ptr<instance> inst;
  bool hasProgram = false;
  std::atomic<bool> paused{false};
  Platform platform;
  // After platform: destroyed first, so the desk panel's last download run
  // and the USB button requests end before what their hooks use. `desk` is
  // the same panel as the announcements see it.
  std::shared_ptr<DeskApp> deskApp;
  std::shared_ptr<hidBridge> hid;

  // How long shutdown waits for the background tasks.
  Duration joinBound = std::chrono::seconds(5);
  // How long the start-up check of the cached media waits for the first
  // item to go on the air before it begins anyway.
  Duration scanHold = std::chrono::seconds(10);
  // True once shutdown found a task still running past the bound. Such a
  // task may still use the database and the services, so nothing of the
  // application may be destroyed: the process must end without it.
  bool tasksOverstayed() const { return overstayed_.load(); }

private:
  friend struct AppTestPeer;
  std::atomic<bool> overstayed_{false};
  bool playing_ = false;  // startPlaying ran; main thread only
  std::mutex quitMu_;
  bool quitWanted_ = false;  // guarded by quitMu_
  std::mutex instMu_;
  std::atomic<bool> trayStopped_{false};
  std::atomic<bool> shutDown_{false};
  taskGroup tasks_;     // run context
  taskGroup shellTasks_;  // window shell's context and one-shot tasks
};

// Binds every operation the page may call to `app`.
void bindPageOperations(App& app, pageBridge& bridge);
// "HH:MM" of the time in its own zone.
std::string hourMinute(const Time& t);
// The keys of a whole live state whose value differs from `sent` (all of
// them when nothing was sent), laid over `sent`. A logo in the state always
// counts as changed: the state carries it only when it changed, and it is
// too large to keep and compare. The levels go out with the whole state
// only.
nlohmann::json liveChanges(nlohmann::json& sent, nlohmann::json state);
// The settings in the page's JSON form.
nlohmann::json configJSON(const Config& c);
// The times the player bar shows: the position and length in whole seconds
// of the item on the air (both 0 while its length is unknown), and the
// elapsed text of what the bar shows: the item, or the announcement
// (`airSeconds`) when it holds the bar alone.
struct barTime {
  int64_t positionSec = 0;
  int64_t durationSec = 0;
  std::string elapsedLabel;
};
barTime playerBarTime(const liveSnapshot& s, std::optional<double> airSeconds);

// Builds the application in its fixed order. A failed fatal step (templates,
// folders, database, settings, device UID) is returned: the radio must not
// start without them.
Result<std::shared_ptr<App>> NewApp(Platform platform, const std::vector<std::string>& args);
// The same for an executable at `exe` (tests give a folder of their own).
Result<std::shared_ptr<App>> NewAppAt(Platform platform, const std::string& exe,
                                      const std::vector<std::string>& args = {});

// Answers the updater's health check when the program was started with
// "--update-health <nonce>" (the whole argument list, program path first).
void writeUpdateHealth(const std::vector<std::string>& args, const std::string& stateDir);

}  // namespace radio
