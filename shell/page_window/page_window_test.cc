// The page the program serves, in the real window (WebKitGTK on the test
// display) over a running application: the page asks for its start-up
// snapshot through the bridge and then shows what the live state feeds it.
//
// A small script served beside the page reports what the page shows each
// time it changes; the page itself is the embedded one, untouched but for
// the tag that loads that script.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/embedded.h"
#include "internal/base/file.h"
#include "internal/update/apply.h"
#include "internal/update/files.h"
#include "internal/update/job.h"
#include "internal/update/offer.h"
#include "internal/update/selfupdate.h"
#include "platform/linux/gtk_window.h"
#include "playback/paced_output.h"
#include "shell/app.h"
#include "shell/entry.h"
#include "storage/bootlog.h"
#include "storage/keys.h"
#include "storage/radio_db.h"
#include "testing/tempdir.h"

// The desktop libraries keep caches for the life of the process; the
// suppression lists are the program's own.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "suppressions=" RADIO_LSAN_SUPPRESSIONS;
}
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return "suppressions=" RADIO_UBSAN_SUPPRESSIONS;
}

namespace radio {
namespace {

using json = nlohmann::json;

// Posts what the page shows of the store and the player bar whenever it
// changes. It runs after the page's own script and only reads the page.
constexpr std::string_view kProbe = R"js(
(() => {
  const text = (selector) => document.querySelector(selector)?.textContent ?? '';
  let last = '';
  const look = () => {
    const banners = [...document.querySelectorAll('.banner')].map((b) => b.textContent).join(' | ');
    // The banners' signature is set by the first live state shown.
    const live = document.querySelector('.banners')?.hasAttribute('data-sig') ?? false;
    const shown = { store: text('.store-name'), uid: text('.store-uid'), state: text('.now-state'), banners, live };
    const key = JSON.stringify(shown);
    if (key === last) return;
    last = key;
    window.webkit.messageHandlers.radio.postMessage(JSON.stringify({ id: 0, method: 'probe.shown', args: [shown] }));
  };
  new MutationObserver(look).observe(document.documentElement,
    { subtree: true, childList: true, characterData: true, attributeFilter: ['data-sig'] });
  look();
})();
)js";

// The embedded page with the probe loaded after the page's own script.
std::optional<PageFile> probedPage(std::string_view path, const std::string& index) {
  if (path == "index.html") return PageFile{"text/html", index};
  if (path == "probe.js") return PageFile{"text/javascript", kProbe};
  const EmbeddedFile* f = FindPageFile(path);
  if (f == nullptr) return std::nullopt;
  return PageFile{f->mime, f->data};
}

// The embedded page with the probe's tag.
std::string probedIndex() {
  const EmbeddedFile* embedded = FindPageFile("index.html");
  if (embedded == nullptr) return "";
  std::string index(embedded->data);
  const auto head = index.find("</head>");
  if (head == std::string::npos) return "";
  index.insert(head, "<script defer src=\"probe.js\"></script>\n");
  return index;
}

// Runs the application in the window over the probed page until `enough`
// holds for what the page shows (at most 120 s), and returns all it showed.
// `intercept` sees each page call first and answers it when it returns true.
Result<std::vector<json>> showPage(
    const std::shared_ptr<WindowShell>& window, App* a, const std::string& index,
    const std::function<bool(const json& shown)>& enough,
    const std::function<bool(std::string& method, json& args, pageBridge::reply& reply)>& intercept = nullptr) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<json> shown;
  // The window keeps its callbacks and the application keeps the window:
  // the callbacks borrow the application, which outlives the run.
  WindowOptions o = defaultWindowOptions("");
  o.page = [&index](std::string_view path) { return probedPage(path, index); };
  o.onStartup = [a](const Context& c) { a->startup(c); };
  o.onBeforeClose = [a] { return a->beforeClose(); };
  o.onShutdown = [a] { a->shutdown(); };
  o.onCall = [&, a, w = window.get()](std::string method, json args, pageBridge::reply reply) {
    if (method == "probe.shown") {
      std::lock_guard lock(mu);
      shown.push_back(args.at(0));
      if (enough(shown.back())) {
        done = true;
        cv.notify_all();
        w->Quit();
      }
      return;
    }
    if (intercept && intercept(method, args, reply)) return;
    a->onPageCall(std::move(method), std::move(args), std::move(reply));
  };
  // A page that never shows enough still ends the test.
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) window->Quit();
  });
  auto ran = window->Run(o);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  if (!ran) return Fail(ran.error());
  std::lock_guard lock(mu);
  return shown;
}

class PageInTheWindow : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    // The session dials a closed loopback port, never the built-in server.
    setenv("QVRADIO_WS_URL", "ws://127.0.0.1:1/", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
  void TearDown() override { unsetenv("QVRADIO_WS_URL"); }

  // The application installed in this test's folder, in `window`, playing
  // into a null output.
  Result<std::shared_ptr<App>> appIn(const std::shared_ptr<WindowShell>& window) {
    Platform p;
    p.audio = NewNullDevice(SteadyOutputClock());
    p.window = window;
    return NewAppAt(p, dir / "BrisvaneRadio");
  }

  testing::TempDir dir;
};

TEST_F(PageInTheWindow, ShowsTheStoreTheLiveStateCarries) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run the tests through scripts/test";
  const std::string index = probedIndex();
  ASSERT_FALSE(index.empty());

  auto window = NewGtkWindowShell();
  auto made = appIn(window);
  ASSERT_TRUE(made) << made.error().Text();
  std::shared_ptr<App> app = *made;
  // Markup and quotes in a server's text stay text on the page.
  const std::string store = "Loja \"Centro\" <b>Sul</b> & Cia";

  std::atomic<bool> bootstrapped = false;
  App* a = app.get();
  auto shown = showPage(
      window, a, index, [&](const json& look) { return look.value("store", "") == store; },
      [&, a](std::string& method, json& args, pageBridge::reply& reply) {
        if (method != "Bootstrap") return false;
        // The store becomes known only once the start-up snapshot has been
        // answered without it: from then on only the live state carries it.
        a->onPageCall(std::move(method), std::move(args), [&, a, reply](Result<json> r) {
          EXPECT_TRUE(a->rdb->Server().SaveServerIdentity({.StoreID = 7, .StoreName = store}));
          bootstrapped = r.has_value() && r->value("storeName", "x").empty();
          reply(std::move(r));
        });
        return true;
      });
  ASSERT_TRUE(shown) << shown.error().Text();

  ASSERT_TRUE(bootstrapped) << "the page never had its start-up snapshot (without the store)";
  ASSERT_FALSE(shown->empty()) << "the page never reported";
  const json& last = shown->back();
  ASSERT_EQ(last.value("store", ""), store) << "what the page showed last: " << last.dump();
  EXPECT_EQ(last.value("uid", ""), "· " + app->uid);
  // A known store: the radio is stopped, no longer "not registered".
  EXPECT_EQ(last.value("state", ""), "Parado");
}

// The radio restarted by the updater after a rollback: the real updater
// rolls back a release whose program answers the wrong version, the
// application starts over that install, and neither what it reports nor
// the page in its window says an update is being applied.
TEST_F(PageInTheWindow, NoUpdateBannerAfterTheUpdaterRolledBack) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run the tests through scripts/test";
  const std::string root = dir.Path(), state = dir / "state";
  const std::string next = std::to_string(update::parseSemver(appVersion).Major + 1) + ".0.0";
  // The old program, which the updater starts again, ends at once; the
  // release answers the health check with a version it does not carry.
  const std::string old = "#!/bin/sh\nexit 0\n";
  ASSERT_TRUE(WriteFileAtomic(dir / "BrisvaneRadio", old, 0755));
  std::filesystem::create_directories(update::StagingDir(state));
  const std::string staged = update::StagingDir(state) + "/5-BrisvaneRadio";
  ASSERT_TRUE(WriteFileAtomic(staged,
                              "#!/bin/sh\n[ \"$1\" = --update-health ] && mkdir -p state/updates/health && "
                              "printf '0.0.1\\n' > state/updates/health/$2\n",
                              0755));
  update::Job job;
  job.Phase = "applying";
  job.ReleaseSequence = job.HighestAccepted = 5;
  job.Version = next;
  job.PreviousVersion = appVersion;
  job.ArtifactSHA256 = update::FileSHA256(staged)->first;
  job.StagingPath = staged;
  job.TargetName = "BrisvaneRadio";
  job.HealthNonce = "n0nce";
  // What the program wrote at its hand-off: the job file and the row.
  ASSERT_TRUE(update::WriteJob(update::ReadyPath(state), job));
  {
    auto db = openRadioDB(state, exeMasterKey());
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(db->db->UpdateJob().SaveUpdateJob(job));
    db->db->Close();
  }
  EXPECT_NE(std::system((std::string(UPDATER_EXE) + " --root '" + root + "' 2>/dev/null").c_str()), 0);
  auto journal = update::readJournal(state);
  ASSERT_TRUE(journal) << journal.error().Text();
  ASSERT_EQ(journal->Phase, "rollback");

  const std::string index = probedIndex();
  ASSERT_FALSE(index.empty());
  auto window = NewGtkWindowShell();
  auto made = appIn(window);
  ASSERT_TRUE(made) << made.error().Text();
  std::shared_ptr<App> app = *made;
  ASSERT_TRUE(app->selfUpdate);
  EXPECT_EQ(app->selfUpdate->UI(), std::make_pair(std::string("rollback"), next));
  EXPECT_EQ(app->rdb->UpdateJob().LoadUpdateJob()->LastError, journal->LastError) << "the row records why";
  EXPECT_EQ(app->deskStatus().value("updatePhase", "?"), "rollback");
  EXPECT_EQ(app->DebugReport().value("updatePhase", "?"), "rollback");

  auto shown = showPage(window, app.get(), index, [](const json& look) { return look.value("live", false); });
  ASSERT_TRUE(shown) << shown.error().Text();
  ASSERT_FALSE(shown->empty()) << "the page never reported";
  ASSERT_TRUE(shown->back().value("live", false)) << "the page never showed the live state";
  for (const auto& look : *shown)
    EXPECT_EQ(look.value("banners", "").find("tualização"), std::string::npos) << look.dump();
}

}  // namespace
}  // namespace radio
