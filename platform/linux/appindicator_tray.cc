#include "platform/linux/appindicator_tray.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "platform/linux/gtk_main.h"

namespace radio {
namespace {


class indicatorTray : public TrayIcon, public std::enable_shared_from_this<indicatorTray> {
public:
  void Start(TrayOptions options) override {
    auto self = shared_from_this();
    OnGtkMain([self, options = std::move(options)]() mutable { self->build(std::move(options)); });
  }
  void Stop() override {
    if (stopped_.exchange(true)) return;
    auto self = shared_from_this();
    OnGtkMain([self] { self->teardown(); });
  }

private:
  void build(TrayOptions options) {
    if (stopped_.load() || indicator_ != nullptr) return;
    opts_ = std::move(options);
    // The indicator lives on the desktop's session bus. Without one (a
    // virtual display, a bare X session) there is nowhere to show it, and
    // the library's own fallback later crashes the process: go without.
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus == nullptr) {
      LogLine("tray", std::string("no session bus: ") + (err != nullptr ? err->message : "unknown"));
      g_clear_error(&err);
      return;
    }
    g_object_unref(bus);
    // The indicator takes its icon by name from a theme folder: the
    // built-in PNG goes to a private folder of this process.
    std::string iconName = "brisvane-radio";
    const char* runtime = g_get_user_runtime_dir();
    iconDir_ = std::string(runtime ? runtime : "/tmp") + "/brisvane-radio-tray-" + std::to_string(::getpid());
    if (!opts_.iconPNG.empty() && MakeDirs(iconDir_)) {
      (void)WriteFileAtomic(iconDir_ + "/" + iconName + ".png", opts_.iconPNG, 0644);
    }
    indicator_ = app_indicator_new("brisvane-radio", iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, iconDir_.c_str());
    app_indicator_set_icon_full(indicator_, iconName.c_str(), opts_.tooltip.c_str());
    app_indicator_set_title(indicator_, opts_.tooltip.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

    menu_ = GTK_MENU(gtk_menu_new());
    GtkWidget* first = nullptr;
    for (size_t i = 0; i < opts_.items.size(); ++i) {
      const TrayItem& item = opts_.items[i];
      GtkWidget* w;
      if (item.title.empty()) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(item.title.c_str());
        gtk_widget_set_tooltip_text(w, item.tooltip.c_str());
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                           auto* fn = static_cast<std::function<void()>*>(p);
                           if (*fn) (*fn)();
                         }),
                         &opts_.items[i].onClick);
        if (first == nullptr) first = w;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    app_indicator_set_menu(indicator_, menu_);
    if (first != nullptr) app_indicator_set_secondary_activate_target(indicator_, first);
  }

  void teardown() {
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    menu_ = nullptr;  // owned by the indicator
    if (!iconDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(iconDir_, ec);
    }
    if (opts_.onExit) opts_.onExit();
  }

  std::atomic<bool> stopped_{false};
  TrayOptions opts_;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::string iconDir_;
};

}  // namespace

std::shared_ptr<TrayIcon> NewAppIndicatorTray() { return std::make_shared<indicatorTray>(); }

}  // namespace radio
