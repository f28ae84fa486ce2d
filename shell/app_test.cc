#include "shell/app.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "announce/desk_app.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "playback/audio_fixtures_test.h"
#include "playback/paced_output.h"
#include "storage/bootlog.h"
#include "storage/digest.h"
#include "testing/eventually.h"
#include "testing/flip_byte.h"
#include "testing/tempdir.h"

namespace radio {

// Lets a test start a task of its own in the application's run group.
struct AppTestPeer {
  static void Go(App& a, std::string name, std::function<void()> fn) { a.tasks_.Go(std::move(name), std::move(fn)); }
};
// Lets a test hold the catalog's start-up check before each file.
struct CatalogTestPeer {
  static void Pace(Catalog& c, std::function<void(const Context&, const cachedTrack&)> fn) { c.scanPace_ = std::move(fn); }
};
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The window shell at the edge of the test: records what the application
// asks of it.
class recordingWindow : public WindowShell {
public:
  Result<> Run(const WindowOptions&) override { return {}; }
  void Quit() override { quits++; }
  void Show() override { shows++; }
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    // The state feed's ticks are the page-state tests' concern.
    if (name == "player") return;
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
  }
  std::string_view RunName() const override { return "run"; }
  std::string_view BeforeCloseName() const override { return "OnBeforeClose"; }

  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::atomic<int> quits{0}, shows{0};
};

class fakeUpdate : public SelfUpdate {
public:
  bool Ready() override { return ready.load(); }
  bool TryHandoff() override {
    tries++;
    return succeed.load();
  }
  std::atomic<bool> ready{false}, succeed{false};
  std::atomic<int> tries{0};
};

class AppTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    // The session dials a closed loopback port, never the built-in server.
    setenv("QVRADIO_WS_URL", "ws://127.0.0.1:1/", 1);
    unsetenv("QVRADIO_DEBUG");
    unsetenv("DEBUG");
    SetLogSink([this](std::string_view line) {
      std::lock_guard lock(logMu);
      logs += std::string(line) + "\n";
    });
  }
  void TearDown() override {
    unsetenv("QVRADIO_WS_URL");
    SetLogSink(nullptr);
    setBootLogRoot("");
  }
  std::string exe() const { return dir / "BrisvaneRadio"; }
  std::string bootLog() const { return readAll(bootLogDir() + "/bootstrap.log"); }
  std::string processLog() {
    std::lock_guard lock(logMu);
    return logs;
  }

  testing::TempDir dir;
  std::mutex logMu;
  std::string logs;
};

TEST_F(AppTest, BuildsEveryServiceAndRecordsTheSession) {
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value()) << app.error().Text();
  const App& a = **app;
  EXPECT_EQ(a.installPath, dir.Path());
  EXPECT_EQ(a.uid.size(), 8u);
  EXPECT_TRUE(a.player && a.store && a.catalog && a.hub && a.rdb);
  EXPECT_FALSE(a.hasProgram);
  EXPECT_EQ(a.templates.Categories.size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(dir / "state/radio.db"));
  // The boot log moved into the session's folder and names the session.
  EXPECT_EQ(bootLogDir(), a.trace.Dir());
  EXPECT_THAT(bootLog(), HasSubstr("session uid=" + a.uid + " logs=" + a.trace.Dir() + " program=false"));
  EXPECT_THAT(processLog(), HasSubstr("logs: " + a.trace.Dir()));
  EXPECT_THAT(processLog(), Not(HasSubstr("cache scan")));

  // The same install starts again with the same identity.
  std::string uid = a.uid;
  app->reset();
  auto again = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->uid, uid);
}

TEST_F(AppTest, StoredProgrammeStartsPlayingWithoutTheServer) {
  std::string uid;
  {
    auto first = NewAppAt(Platform{}, exe());
    ASSERT_TRUE(first.has_value());
    uid = (*first)->uid;
    EXPECT_FALSE((*first)->hasProgram);
    std::string playlist = R"({"playlists":[{"id":1,"templates":[{"id":1,"order":1,"kind":"music"}]}]})";
    ASSERT_TRUE((*first)->rdb->Server().PutSnapshot("playlist", "h1", playlist, uid));
  }
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  EXPECT_TRUE(a.hasProgram);
  EXPECT_THAT(bootLog(), HasSubstr("session uid=" + uid + " logs=" + a.trace.Dir() + " program=true"));
  EXPECT_FALSE(a.player->Wanted());
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  EXPECT_TRUE(a.player->Wanted());
  a.shutdown();
  closeShell();
}

TEST_F(AppTest, FatalStepsFailTheStart) {
  struct fatal {
    const char* name;
    std::function<void(const testing::TempDir&)> breakIt;
  };
  std::vector<fatal> cases = {
      // The state folder cannot be made: a file is in its place.
      {"folders", [](const testing::TempDir& d) { ASSERT_TRUE(WriteFileAtomic(d / "state", "x", 0644)); }},
      // The device identity exists but is not one this program wrote.
      {"device uid",
       [](const testing::TempDir& d) {
         ASSERT_TRUE(MakeDirs(d / "identity"));
         ASSERT_TRUE(WriteFileAtomic(d / "identity/device.uid", "not a wrapped uid", 0600));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir d;
    c.breakIt(d);
    auto app = NewAppAt(Platform{}, d / "BrisvaneRadio");
    EXPECT_FALSE(app.has_value());
  }
}

TEST_F(AppTest, ReportsMediaRemovedByTheStartScan) {
  // A container that fails verification is removed and counted, by the
  // check that starts with the tasks.
  ASSERT_TRUE(MakeDirs(dir / "state/media/42"));
  ASSERT_TRUE(WriteFileAtomic(dir / "state/media/42/abc.qvr", "broken container", 0600));
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value());
  (*app)->scanHold = Duration::zero();  // nothing will play here
  (*app)->startPlaying();
  EXPECT_TRUE(eventually([&] { return processLog().find("cache scan: 0 valid, 1 removed") != std::string::npos; }));
  EXPECT_FALSE(std::filesystem::exists(dir / "state/media/42/abc.qvr"));
  (*app)->shutdown();
}

// An install whose stored programme plays one tone (media 1), with a second
// cached file the programme does not name (media 2), damaged.
class AppWithCache : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    auto first = NewAppAt(Platform{}, exe());
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    App& a = **first;
    const auto mp3 = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{440, 3.0, 0.5}}));
    const std::string bytes(mp3.begin(), mp3.end());
    const std::string md5 = md5Hex(bytes);
    for (int64_t id : {1, 2}) {
      BytesReader in(bytes);
      const std::string name = std::to_string(id) + ".mp3";
      ASSERT_TRUE(a.catalog->Publish(id, "music", name, md5, identityFromFile(id, md5, name, ""), in, md5));
    }
    damaged = *a.catalog->pathFor(2, md5);
    ASSERT_TRUE(testing::FlipByte(damaged, 200));
    nlohmann::json files = {{"items",
                             {{{"id", 1}, {"kind", "music"}, {"filename", "1.mp3"}, {"checksum", md5},
                               {"tags", nlohmann::json::array()}}}}};
    std::string playlist = R"({"playlists":[{"id":1,"templates":[{"id":1,"order":1,"kind":"music","percentual":100}]}]})";
    ASSERT_TRUE(a.rdb->Server().PutSnapshot("playlist", "h1", playlist, a.uid));
    ASSERT_TRUE(a.rdb->Server().PutSnapshot("files", "h2", files.dump(), a.uid));
    first->reset();

    auto app = NewAppAt(Platform{.audio = NewNullDevice(SteadyOutputClock())}, exe());
    ASSERT_TRUE(app.has_value()) << app.error().Text();
    built = *app;
    ASSERT_TRUE(built->hasProgram);
    // The check stops before each file until the test lets it on (or its
    // context ends), and counts the files it reached.
    CatalogTestPeer::Pace(*built->catalog, [this](const Context& c, const cachedTrack&) {
      std::unique_lock lock(gateMu);
      ++reached;
      gateCv.notify_all();
      c.Wait(gateCv, lock, [&] { return open; });
    });
  }
  void TearDown() override {
    letScanOn();
    if (built) built->shutdown();
    built.reset();
    AppTest::TearDown();
  }
  void letScanOn() {
    std::lock_guard lock(gateMu);
    open = true;
    gateCv.notify_all();
  }
  int filesReached() {
    std::lock_guard lock(gateMu);
    return reached;
  }

  std::shared_ptr<App> built;
  std::string damaged;
  std::mutex gateMu;
  std::condition_variable_any gateCv;
  bool open = false;  // guarded by gateMu
  int reached = 0;    // guarded by gateMu
};

TEST_F(AppWithCache, TheStoredProgrammePlaysWhileTheStartUpCheckRunsWhichStillDropsTheDamagedFile) {
  App& a = *built;
  a.startPlaying();
  // The first item goes on the air, and only then does the check begin;
  // it is held at its first file.
  ASSERT_TRUE(eventually([&] { return a.player->Status() == "live" || filesReached() > 0; }));
  EXPECT_EQ(a.player->Status(), "live");
  ASSERT_TRUE(eventually([&] { return filesReached() == 1; }));
  EXPECT_THAT(processLog(), Not(HasSubstr("cache scan")));
  EXPECT_TRUE(std::filesystem::exists(damaged));

  letScanOn();
  ASSERT_TRUE(eventually([&] { return processLog().find("cache scan: 1 valid, 1 removed") != std::string::npos; }))
      << processLog();
  EXPECT_THAT(processLog(), HasSubstr("cache scan: drop 2 " + damaged + ": cipher: message authentication failed"));
  EXPECT_FALSE(std::filesystem::exists(damaged));
  EXPECT_FALSE(a.rdb->Caches().GetMedia(2).has_value());
  EXPECT_TRUE(a.catalog->HasID("1"));
  EXPECT_FALSE(a.catalog->HasID("2"));
}

TEST_F(AppWithCache, ShutdownDuringTheStartUpCheckStopsItAtOnce) {
  App& a = *built;
  a.joinBound = std::chrono::seconds(30);
  a.startPlaying();
  ASSERT_TRUE(eventually([&] { return filesReached() == 1; }));
  auto start = std::chrono::steady_clock::now();
  a.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(bootLog(), Not(HasSubstr("still running")));
  // It went no further: the damaged file waits for the next start.
  EXPECT_EQ(filesReached(), 1);
  EXPECT_TRUE(std::filesystem::exists(damaged));
  EXPECT_THAT(processLog(), Not(HasSubstr("cache scan")));
}

TEST_F(AppTest, AHandOffBeforeTheWindowClosesItOnceItIsUp) {
  auto window = std::make_shared<recordingWindow>();
  auto app = NewAppAt(Platform{.window = window}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  a.startPlaying();
  a.quitForHandoff();
  EXPECT_EQ(window->quits.load(), 0);
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  EXPECT_EQ(window->quits.load(), 1);
  a.shutdown();
  closeShell();
}

TEST_F(AppTest, EventsReachThePageOnlyAfterStartup) {
  auto window = std::make_shared<recordingWindow>();
  auto app = NewAppAt(Platform{.window = window}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  a.emit("deskChanged", {{"kinds", {"x"}}});
  EXPECT_TRUE(window->events.empty());

  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  a.emit("deskChanged", {{"kinds", {"x"}}});
  a.openServerDialog();
  {
    std::lock_guard lock(window->mu);
    ASSERT_EQ(window->events.size(), 2u);
    EXPECT_EQ(window->events[0].first, "deskChanged");
    EXPECT_EQ(window->events[1].first, "serverDialog");
    EXPECT_TRUE(window->events[1].second.is_null());
  }
  EXPECT_EQ(window->shows.load(), 1);
  EXPECT_FALSE(a.beforeClose());
  a.shutdown();
  closeShell();
}

TEST_F(AppTest, LaterLaunchesShowTheWindow) {
  auto window = std::make_shared<recordingWindow>();
  auto app = NewAppAt(Platform{.window = window}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  a.showCh = std::make_shared<ShowQueue>();
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  a.showCh->Signal();
  EXPECT_TRUE(eventually([&] { return window->shows.load() == 1; }));
  a.showCh->Signal();
  EXPECT_TRUE(eventually([&] { return window->shows.load() == 2; }));
  a.shutdown();
  closeShell();
}

TEST_F(AppTest, ProgrammeReadyStartsThePlayerUnlessPaused) {
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  a.paused = true;
  a.programReady();
  EXPECT_FALSE(a.player->Wanted());
  a.paused = false;
  a.programReady();
  EXPECT_TRUE(a.player->Wanted());
}

TEST_F(AppTest, UnregisteredUntilBoundToAStore) {
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  EXPECT_TRUE(a.playerUnregistered());
  ASSERT_TRUE(a.rdb->Server().SaveServerIdentity({.StoreID = 7, .StoreName = "Loja 7"}));
  EXPECT_FALSE(a.playerUnregistered());
}

TEST_F(AppTest, HandsOffAReadyUpdateOnlyWhenItSucceeds) {
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  auto upd = std::make_shared<fakeUpdate>();
  a.upd = upd;
  auto [ctx, stop] = WithCancel(Context::Background());
  std::thread watcher([&, c = ctx] { a.watchUpdateHandoff(c, std::chrono::milliseconds(1)); });
  // Not ready: nothing is tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(upd->tries.load(), 0);
  // Ready but failing: tried again on later ticks.
  upd->ready = true;
  ASSERT_TRUE(eventually([&] { return upd->tries.load() >= 2; }));
  // Succeeding: the watcher ends by itself.
  upd->succeed = true;
  watcher.join();
  EXPECT_THAT(bootLog(), HasSubstr("close: update ready handoff while idle/unregistered"));
  stop();
}

TEST_F(AppTest, ShutdownWritesItsLinesAndClosesTheDatabase) {
  auto window = std::make_shared<recordingWindow>();
  auto app = NewAppAt(Platform{.window = window}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  a.quitFromTray();
  EXPECT_EQ(window->quits.load(), 1);
  EXPECT_FALSE(a.beforeClose());
  a.shutdown();
  a.shutdown();  // the entry calls it again after the window has gone
  closeShell();
  std::string log = bootLog();
  auto at = [&](std::string_view s) { return log.find(s); };
  ASSERT_NE(at("close: tray Sair"), std::string::npos);
  EXPECT_LT(at("close: tray Sair"), at("close: window OnBeforeClose"));
  EXPECT_LT(at("close: window OnBeforeClose"), at("close: shutdown"));
  EXPECT_LT(at("close: shutdown"), at("close: tray stop"));
  // The database was written back and closed: the wrapped image holds the
  // data and reopens.
  auto reopened = openRadioDB(dir / "state", exeMasterKey());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->healed, "");
  reopened->db->Close();
}

TEST_F(AppTest, ShutdownJoinsTasksWithABound) {
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  a.joinBound = std::chrono::milliseconds(200);
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  a.player->Play();
  auto start = std::chrono::steady_clock::now();
  a.shutdown();
  // The player and the hand-off watcher stop on the run context well within
  // the bound, so nothing is reported stuck.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(bootLog(), Not(HasSubstr("still running")));
  closeShell();
}

TEST_F(AppTest, ATaskThatOverstaysKeepsTheDatabaseOpen) {
  auto app = NewAppAt(Platform{}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  a.joinBound = std::chrono::milliseconds(100);
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  // Shared with the task, which may outlive this test's frame.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto db = a.rdb;
  // Expires once the task has returned and dropped what it holds.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> taskHolds = held;
  AppTestPeer::Go(a, "stuck", [release, db, held = std::move(held)] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Still writing after the bound: the database must still be there.
    EXPECT_TRUE(db->Settings().SaveSettings(db->Settings().LoadSettings().value_or("{}")));
  });
  a.shutdown();
  EXPECT_TRUE(a.tasksOverstayed());
  EXPECT_THAT(bootLog(), HasSubstr("close: task stuck still running"));
  release->store(true);
  // The process of a test goes on: the task ends and the database is
  // closed here, as the next start would find it.
  ASSERT_TRUE(eventually([&] { return taskHolds.expired(); }));
  db->Close();
  closeShell();
}

TEST(TaskGroupTest, ReportsATaskThatDoesNotStopInTime) {
  taskGroup g;
  // Shared with the task, which outlives this test's frame.
  auto release = std::make_shared<std::atomic<bool>>(false);
  g.Go("quick", [] {});
  g.Go("stuck", [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto stuck = g.JoinAll(std::chrono::milliseconds(50));
  EXPECT_EQ(stuck, std::vector<std::string>{"stuck"});
  release->store(true);
}

}  // namespace
// The keyboards at the edge of the test: the application's hooks, called
// by the test as key events.
class fedKeys : public KeySource {
public:
  void Start(KeyHook onKey, DeviceFilter wants) override {
    key = std::move(onKey);
    filter = std::move(wants);
    started++;
  }
  void Stop() override { stopped++; }
  KeyHook key;
  DeviceFilter filter;
  std::atomic<int> started{0}, stopped{0};
};

TEST_F(AppTest, DeskPanelAndUsbButtonsAreWiredToThePage) {
  auto window = std::make_shared<recordingWindow>();
  auto keys = std::make_shared<fedKeys>();
  auto app = NewAppAt(Platform{.window = window, .keys = keys}, exe());
  ASSERT_TRUE(app.has_value());
  App& a = **app;
  ASSERT_NE(a.deskApp, nullptr);
  ASSERT_NE(a.desk, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "state/deskapp/buttons"));

  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  a.startup(shellCtx);
  ASSERT_EQ(keys->started.load(), 1);
  ASSERT_TRUE(a.deskApp->Apply(a.runCtx, R"({"buttons":[{"id":"b1","label":"Caixa"}],
      "hidTriggers":[{"vid":"046d","pid":"c31c","key":"A","buttonId":"b1"}]})").has_value());
  EXPECT_TRUE(keys->filter(0x046D, 0xC31C));
  EXPECT_FALSE(keys->filter(0x1234, 0x5678));
  // The session never connects here: the press is refused at once.
  keys->key(0x046D, 0xC31C, 'A', true);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(window->mu);
    for (const auto& [name, payload] : window->events) {
      if (name == "deskNotice" && payload.value("id", "") == "bloq.pc.usb") return true;
    }
    return false;
  }));
  {
    std::lock_guard lock(window->mu);
    bool sawPanel = false;
    for (const auto& [name, payload] : window->events) {
      if (name == "deskapp") sawPanel = payload["buttons"][0]["id"] == "b1";
    }
    EXPECT_TRUE(sawPanel);
  }
  nlohmann::json answer = a.DeskRequest("alerta.play", {{"buttonId", "b1"}});
  EXPECT_FALSE(answer.value("ok", true));
  a.shutdown();
  EXPECT_EQ(keys->stopped.load(), 1);
  closeShell();
}

}  // namespace radio
