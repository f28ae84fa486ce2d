// BrisvaneRadio: the radio's executable on Linux.

#include <csignal>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "announce/usb_log.h"
#include "frontend/embedded.h"
#include "platform/linux/appindicator_tray.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/portaudio_output.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/xdg_shortcuts.h"
#include "shell/entry.h"

extern const unsigned char kRadioIconPNG[];
extern const unsigned long kRadioIconPNG_size;

namespace {

std::optional<radio::PageFile> pageFile(std::string_view path) {
  if (const radio::EmbeddedFile* f = radio::FindPageFile(path)) return radio::PageFile{f->mime, f->data};
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string_view icon(reinterpret_cast<const char*>(kRadioIconPNG), kRadioIconPNG_size);

  radio::Platform platform;
  platform.audio = radio::NewPortAudioDevice();
  platform.instance = radio::NewSocketInstanceBackend();
  auto window = radio::NewGtkWindowShell();
  platform.window = window;
  platform.tray = radio::NewAppIndicatorTray();
  platform.shortcuts = radio::NewXDGShortcutStore();
  platform.keys = std::make_shared<radio::EvdevKeySource>([](const std::string& line) { radio::usbLogLine(line); });
  platform.iconPNG = icon;

  // SIGTERM and SIGINT close the radio the way its window does, so the
  // database is written and the tasks stop before the process ends.
  auto quit = +[](gpointer w) -> gboolean {
    static_cast<radio::WindowShell*>(w)->Quit();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, quit, window.get());
  g_unix_signal_add(SIGINT, quit, window.get());

  // The web view never uses the graphics card; its buffer sharing would
  // still set up GPU rendering, which on machines without one (virtual
  // displays, old shop computers) delays the window by many seconds.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  radio::WindowOptions options = radio::defaultWindowOptions(icon);
  options.page = pageFile;
  return radio::runMain(args, std::move(platform), std::move(options));
}
