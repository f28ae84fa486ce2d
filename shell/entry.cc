#include "shell/entry.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "internal/base/exe.h"
#include "internal/base/format.h"
#include "storage/app_paths.h"
#include "storage/bootlog.h"

namespace radio {

namespace {

std::string argList(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out + "]";
}

}  // namespace

WindowOptions defaultWindowOptions(std::string_view iconPNG) {
  WindowOptions o;
  o.title = fmt::format("Brisvane Radio {}", appVersion);
  o.width = 1280;
  o.height = 800;
  o.minWidth = 980;
  o.minHeight = 640;
  o.frameless = true;
  o.red = 23;
  o.green = 25;
  o.blue = 26;
  o.alpha = 1;
  o.iconPNG = iconPNG;
  o.appName = "BrisvaneRadio";
  o.hardwareAcceleration = false;
  return o;
}

int runMain(const std::vector<std::string>& args, Platform platform, WindowOptions window) {
  // Every way out of here ends with this line, after the instance is freed.
  struct mainReturned {
    ~mainReturned() { bootLog("close: main returned"); }
  } returned;

  bootLog("start version={} pid={} args={}", appVersion, ::getpid(), argList(args));

  InstanceResult taken;
  if (platform.instance) taken = takeInstance(*platform.instance, args);
  if (!taken.proceed) {
    bootLog("close: second instance holds the lock");
    return 0;
  }
  bootLog("instance acquired");
  // The sound devices are looked for while the application is built; the
  // first item's output then opens at once. Joined on every way out.
  std::jthread prepareAudio;
  if (platform.audio) prepareAudio = std::jthread([audio = platform.audio] { audio->Prepare(); });
  struct releaseAtExit {
    std::unique_ptr<instance>* holder;
    ~releaseAtExit() {
      if (*holder) (*holder)->Close();
    }
  } release{&taken.holder};

  std::string exe = currentExe().value_or(args.empty() ? std::string() : args[0]);
  if (auto paths = resolveAppPathsFor(exe)) {
    setBootLogRoot(paths->root + "/logs/" + std::string(appVersion));
    writeUpdateHealth(args, paths->state);
  }

  auto built = NewAppAt(platform, exe, args);
  if (!built) {
    if (taken.holder) taken.holder->Close();
    bootLog("close: panic: {}", built.error().Text());
    std::fprintf(stderr, "Error: %s\n", built.error().Text().c_str());
    return 1;
  }
  std::shared_ptr<App> app = *built;
  if (taken.holder) {
    app->showCh = taken.holder->Shows();
    app->inst = std::move(taken.holder);
  }

  WindowShell* shell = app->platform.window.get();
  if (shell == nullptr) {
    bootLog("close: no window shell");
    return 0;
  }
  // The radio plays while the window and its page are still being built.
  app->startPlaying();
  window.onStartup = [app](const Context& c) { app->startup(c); };
  window.onBeforeClose = [app] { return app->beforeClose(); };
  window.onShutdown = [app] { app->shutdown(); };
  window.onVisibility = [app](bool shown) { app->pageVisible(shown); };
  if (!window.onCall) {
    window.onCall = [app](std::string method, nlohmann::json args, pageBridge::reply reply) {
      app->onPageCall(std::move(method), std::move(args), std::move(reply));
    };
  }
  auto ran = shell->Run(window);
  if (!ran) {
    bootLog("close: {} error: {}", shell->RunName(), ran.error().Text());
    std::fprintf(stderr, "Error: %s\n", ran.error().Text().c_str());
  } else {
    bootLog("close: {} returned", shell->RunName());
  }
  // The run ended without the shell's shut-down callback (it failed to
  // start): the application still stops its tasks and closes its database.
  app->shutdown();
  if (app->tasksOverstayed()) {
    // Destroying the application would pull its database and services from
    // under the task still running: end the process as it stands.
    bootLog("close: exit with tasks still running");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace radio
