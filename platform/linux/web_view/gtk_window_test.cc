// The real window: WebKitGTK on the test display, with a small page that
// calls the program, gets an answer and an error, and receives an event.
// Texts that would break a script if spliced into it must arrive intact.

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/gtk_main.h"
#include "platform/linux/gtk_window.h"

// The toolkit keeps caches for the life of the process; the suppression
// lists are the program's own.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libX11.so\nleak:libdbus-1.so\nleak:libEGL\nleak:libepoxy\n";
}
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return "suppressions=" RADIO_UBSAN_SUPPRESSIONS;
}

namespace radio {

// What a window manager does to a window it minimises, done from outside
// the program: every top-level window is unmapped (unmap_window.cc, apart
// from the X headers' macros). On GTK's main thread.
void unmapFromOutside();

namespace {

using json = nlohmann::json;

// Quotes, the end of a script element and a line separator that older
// JavaScript reads as a line break.
const std::string kTricky = "diz \"oi\" </script> <!-- \u2028 fim \\ '";

constexpr const char* kPage = R"html(<!doctype html>
<html><body><script>
const got = {};
const post = (id, method, args) =>
  window.webkit.messageHandlers.radio.postMessage(JSON.stringify({ id, method, args }));
const tricky = 'diz "oi" <' + '/script> <!-- \u2028 fim \\ \'';
window.__radioHost = {
  deliver(text) {
    const m = JSON.parse(text);
    if (m.event) {
      got.event = m.event;
      got.payload = m.payload;
      post(0, 'Report', [got]);
      return;
    }
    if (m.id === 1) got.result = m.result;
    if (m.id === 2) got.error = m.error;
    if ('result' in got && 'error' in got && !got.asked) {
      got.asked = true;
      post(3, 'EmitNow', []);
    }
  },
};
post(1, 'Echo', [tricky, { n: 7 }]);
post(2, 'Fail', []);
</script></body></html>
)html";

// A small window that serves one page and closes when asked.
WindowOptions smallWindow(std::string_view html) {
  WindowOptions o;
  o.title = "test";
  o.width = 400;
  o.height = 300;
  o.page = [html](std::string_view path) -> std::optional<PageFile> {
    if (path != "index.html") return std::nullopt;
    return PageFile{"text/html", html};
  };
  o.onBeforeClose = [] { return false; };
  return o;
}

TEST(GtkWindowShell, PageCallsAndEventsRoundTripAsJSON) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run the tests through scripts/test";
  auto shell = NewGtkWindowShell();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  json report;

  WindowOptions o = smallWindow(kPage);
  o.onCall = [&, s = shell.get()](std::string method, json args, std::function<void(Result<json>)> reply) {
    if (method == "Echo") {
      reply(args);
    } else if (method == "Fail") {
      reply(Fail(Error(kTricky)));
    } else if (method == "EmitNow") {
      s->Emit("evento", {{"text", kTricky}});
      reply(true);
    } else if (method == "Report") {
      {
        std::lock_guard lock(mu);
        report = args.at(0);
        done = true;
      }
      cv.notify_all();
      s->Quit();
    }
  };
  // A page that never reports still ends the test.
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) shell->Quit();
  });
  auto ran = shell->Run(o);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  ASSERT_TRUE(ran) << ran.error().Text();

  ASSERT_TRUE(report.is_object()) << "the page never reported";
  EXPECT_EQ(report["result"], json::array({kTricky, {{"n", 7}}}));
  EXPECT_EQ(report["error"], kTricky);
  EXPECT_EQ(report["event"], "evento");
  EXPECT_EQ(report["payload"], (json{{"text", kTricky}}));
}

// A page that says when it has loaded and whenever the engine tells it that
// it went out of sight or came back.
constexpr const char* kWatchPage = R"html(<!doctype html>
<html><body><script>
const post = (method, args) =>
  window.webkit.messageHandlers.radio.postMessage(JSON.stringify({ id: 0, method, args }));
document.addEventListener('visibilitychange', () => post('Seen', [document.visibilityState]));
post('Ready', [document.visibilityState]);
</script></body></html>
)html";

TEST(GtkWindowShell, HidingAndShowingTheWindowIsReportedAndThePageSeesIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run the tests through scripts/test";
  auto shell = NewGtkWindowShell();
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false, done = false;
  std::vector<bool> reported;
  std::vector<std::string> seen;

  WindowOptions o = smallWindow(kWatchPage);
  o.onVisibility = [&](bool shown) {
    std::lock_guard lock(mu);
    reported.push_back(shown);
    cv.notify_all();
  };
  o.onCall = [&](std::string method, json args, std::function<void(Result<json>)> reply) {
    std::lock_guard lock(mu);
    if (method == "Ready") ready = true;
    if (method == "Seen") seen.push_back(args.at(0).get<std::string>());
    cv.notify_all();
    reply(true);
  };
  // Hides the window once the page runs, shows it again through the shell
  // (as the tray does), then closes it; every wait has a generous bound.
  std::thread driver([&] {
    auto until = [&](auto pred) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(60), [&] { return done || pred(); }) && !done;
    };
    if (until([&] { return ready; })) {
      OnGtkMain(unmapFromOutside);
      // The engine takes the window for hidden too (it stops drawing, the
      // page's visibility turns "hidden") before it is shown again.
      if (until([&] { return !reported.empty() && !reported.back() && !seen.empty(); })) {
        shell->Show();
        until([&] { return !seen.empty() && seen.back() == "visible"; });
      }
    }
    shell->Quit();
  });
  auto ran = shell->Run(o);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  driver.join();
  ASSERT_TRUE(ran) << ran.error().Text();

  ASSERT_TRUE(ready) << "the page never loaded";
  EXPECT_EQ(reported, (std::vector<bool>{false, true}));
  EXPECT_EQ(seen, (std::vector<std::string>{"hidden", "visible"}));
}

}  // namespace
}  // namespace radio
