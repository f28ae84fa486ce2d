// The page the program serves, in the real window (WebKitGTK on the test
// display) over a running application: the page asks for its start-up
// snapshot through the bridge and then shows what the live state feeds it.
//
// A small script served beside the page reports what the page shows each
// time it changes; the page itself is the embedded one, untouched but for
// the tag that loads that script.

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/embedded.h"
#include "platform/linux/gtk_window.h"
#include "playback/paced_output.h"
#include "shell/app.h"
#include "shell/entry.h"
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
    const shown = { store: text('.store-name'), uid: text('.store-uid'), state: text('.now-state') };
    const key = JSON.stringify(shown);
    if (key === last) return;
    last = key;
    window.webkit.messageHandlers.radio.postMessage(JSON.stringify({ id: 0, method: 'probe.shown', args: [shown] }));
  };
  new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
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

class PageInTheWindow : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    // The session dials a closed loopback port, never the built-in server.
    setenv("QVRADIO_WS_URL", "ws://127.0.0.1:1/", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
  void TearDown() override { unsetenv("QVRADIO_WS_URL"); }

  testing::TempDir dir;
};

TEST_F(PageInTheWindow, ShowsTheStoreTheLiveStateCarries) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run the tests through scripts/test";
  const EmbeddedFile* embedded = FindPageFile("index.html");
  ASSERT_NE(embedded, nullptr);
  std::string index(embedded->data);
  const auto head = index.find("</head>");
  ASSERT_NE(head, std::string::npos);
  index.insert(head, "<script defer src=\"probe.js\"></script>\n");

  auto window = NewGtkWindowShell();
  Platform p;
  p.audio = NewNullDevice(SteadyOutputClock());
  p.window = window;
  auto made = NewAppAt(p, dir / "BrisvaneRadio");
  ASSERT_TRUE(made) << made.error().Text();
  std::shared_ptr<App> app = *made;
  // Markup and quotes in a server's text stay text on the page.
  const std::string store = "Loja \"Centro\" <b>Sul</b> & Cia";

  std::mutex mu;
  std::condition_variable cv;
  bool done = false, bootstrapped = false;
  std::vector<json> shown;

  // The window keeps its callbacks and the application keeps the window:
  // the callbacks borrow the application, which outlives the run.
  App* a = app.get();
  WindowOptions o = defaultWindowOptions("");
  o.page = [&index](std::string_view path) { return probedPage(path, index); };
  o.onStartup = [a](const Context& c) { a->startup(c); };
  o.onBeforeClose = [a] { return a->beforeClose(); };
  o.onShutdown = [a] { a->shutdown(); };
  o.onCall = [&, a, w = window.get()](std::string method, json args, pageBridge::reply reply) {
    if (method == "probe.shown") {
      std::lock_guard lock(mu);
      shown.push_back(args.at(0));
      if (shown.back().value("store", "") == store) {
        done = true;
        cv.notify_all();
        w->Quit();
      }
      return;
    }
    if (method == "Bootstrap") {
      // The store becomes known only once the start-up snapshot has been
      // answered without it: from then on only the live state carries it.
      a->onPageCall(std::move(method), std::move(args), [&, a, reply](Result<json> r) {
        EXPECT_TRUE(a->rdb->Server().SaveServerIdentity({.StoreID = 7, .StoreName = store}));
        {
          std::lock_guard lock(mu);
          bootstrapped = r.has_value() && r->value("storeName", "x").empty();
        }
        reply(std::move(r));
      });
      return;
    }
    a->onPageCall(std::move(method), std::move(args), std::move(reply));
  };
  // A page that never shows the store still ends the test.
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
  ASSERT_TRUE(ran) << ran.error().Text();

  ASSERT_TRUE(bootstrapped) << "the page never had its start-up snapshot (without the store)";
  ASSERT_FALSE(shown.empty()) << "the page never reported";
  const json& last = shown.back();
  ASSERT_EQ(last.value("store", ""), store) << "what the page showed last: " << last.dump();
  EXPECT_EQ(last.value("uid", ""), "· " + app->uid);
  // A known store: the radio is stopped, no longer "not registered".
  EXPECT_EQ(last.value("state", ""), "Parado");
}

}  // namespace
}  // namespace radio
