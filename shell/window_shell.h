#pragma once

// The desktop window that hosts the page, and the tray icon beside it. The
// operating system's side lives in platform code (GTK and WebKitGTK here);
// the application object only sees these interfaces.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace radio {

// One file of the page built into the program.
struct PageFile {
  std::string_view mime;
  std::string_view data;
};

struct WindowOptions {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  bool frameless = false;
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  std::string_view iconPNG;  // empty for the toolkit's default
  std::string appName;
  bool hardwareAcceleration = false;
  // The page's files by path ("index.html", "assets/app.js"); none for a
  // path the page does not have.
  std::function<std::optional<PageFile>(std::string_view path)> page;
  // On the toolkit's thread once the window exists; the context ends when
  // the window shell quits.
  std::function<void(const Context& shell)> onStartup;
  // Answers true to keep the window open.
  std::function<bool()> onBeforeClose;
  // After the window has gone, before Run returns.
  std::function<void()> onShutdown;
  // On the toolkit's thread when the window goes off screen (hidden,
  // minimised, iconified to the tray) or comes back; the window counts as
  // shown until the first call.
  std::function<void(bool shown)> onVisibility;
  // A bound operation called by the page, with its arguments; `reply` takes
  // the result or the error, once, from any thread.
  std::function<void(std::string method, nlohmann::json args, std::function<void(Result<nlohmann::json>)> reply)>
      onCall;
};

class WindowShell {
public:
  virtual ~WindowShell() = default;
  // Runs the window on the calling thread until the shell quits.
  virtual Result<> Run(const WindowOptions& options) = 0;
  // The operations below may be called from any thread, before and after
  // Run; outside Run they do nothing.
  virtual void Quit() = 0;
  // Un-minimises, shows and raises the window.
  virtual void Show() = 0;
  // Sends one page event with one payload (null for none).
  virtual void Emit(std::string_view name, const nlohmann::json& payload) = 0;
  // The names the boot log gives the shell's run call and its before-close
  // callback.
  virtual std::string_view RunName() const = 0;
  virtual std::string_view BeforeCloseName() const = 0;
};

struct TrayItem {
  std::string title;  // empty for a separator
  std::string tooltip;
  std::function<void()> onClick;
};

struct TrayOptions {
  std::string tooltip;
  std::string_view iconPNG;
  std::vector<TrayItem> items;
  // Clicking the icon itself, where the desktop reports it.
  std::function<void()> onActivate;
  // The tray loop has ended.
  std::function<void()> onExit;
};

class TrayIcon {
public:
  virtual ~TrayIcon() = default;
  virtual void Start(TrayOptions options) = 0;
  // Safe more than once; the later calls do nothing.
  virtual void Stop() = 0;
};

// The user's session start and program menu entries.
class ShortcutStore {
public:
  virtual ~ShortcutStore() = default;
  // Folders of the user's start-up entries and of the program menu.
  virtual Result<std::string> StartupDir() = 0;
  virtual Result<std::string> ProgramsDir() = 0;
  // The entry file for a shortcut name inside a folder.
  virtual std::string EntryPath(const std::string& folder, const std::string& name) = 0;
  // The program an entry starts: (target, exists). A missing entry is not
  // an error.
  virtual Result<std::pair<std::string, bool>> ReadTarget(const std::string& path) = 0;
  // Writes the entry so that it starts `exe` from its folder.
  virtual Result<> Write(const std::string& path, const std::string& name, const std::string& exe) = 0;
};

}  // namespace radio
