#include "platform/linux/gtk_window.h"

#include <atomic>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "platform/linux/gtk_main.h"
#include "platform/linux/page_runtime_js.h"

namespace radio {
namespace {

constexpr const char* kScheme = "radio";
constexpr const char* kPageRoot = "radio://app/";


// A text as a JavaScript string literal: JSON's string form with every
// character outside ASCII escaped, so it can never end the literal.
std::string jsString(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', true); }

class gtkShell : public WindowShell, public std::enable_shared_from_this<gtkShell> {
public:
  Result<> Run(const WindowOptions& options) override;
  void Quit() override {
    ifRunning([this] { requestClose(); });
  }
  void Show() override {
    ifRunning([this] {
      if (!window_) return;
      gtk_window_deiconify(window_);
      gtk_widget_show_all(GTK_WIDGET(window_));
      gtk_window_present(window_);
      // Raising alone is often refused by window managers; a moment on top
      // brings the window in front of the others.
      gtk_window_set_keep_above(window_, TRUE);
      gtk_window_set_keep_above(window_, FALSE);
    });
  }
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    nlohmann::json msg = {{"event", name}, {"payload", payload}};
    ifRunning([this, msg = std::move(msg)] { deliver(msg); });
  }
  std::string_view RunName() const override { return "gtk_main"; }
  std::string_view BeforeCloseName() const override { return "delete-event"; }

private:
  void ifRunning(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (!running_) return;
    auto self = shared_from_this();
    OnGtkMain([self, fn = std::move(fn)] {
      if (self->running_.load()) fn();
    });
  }

  // The way out of every close: the application may keep the window, else
  // the main loop ends and Run winds down.
  void requestClose() {
    if (closing_) return;
    if (opts_.onBeforeClose && opts_.onBeforeClose()) return;
    closing_ = true;
    gtk_main_quit();
  }

  // The window is shown while it is mapped and neither iconified nor
  // withdrawn; a window manager unmaps a window it minimises, and an unmap
  // from outside reaches GTK as an iconify.
  void visibility(bool mapped, GdkWindowState state);
  void serve(WebKitURISchemeRequest* request);
  gboolean message(JSCValue* value, WebKitScriptMessageReply* reply);
  void answer(const nlohmann::json& id, const Result<nlohmann::json>& result);
  void deliver(const nlohmann::json& msg);
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

  WindowOptions opts_;
  std::mutex mu_;
  std::atomic<bool> running_{false};
  bool closing_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The toolkit's thread only.
  bool mapped_ = true;
  GdkWindowState state_ = GdkWindowState(0);
  bool shown_ = true;
};

void gtkShell::visibility(bool mapped, GdkWindowState state) {
  mapped_ = mapped;
  state_ = state;
  bool shown = mapped_ && (state_ & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
  if (shown == shown_) return;
  shown_ = shown;
  Logf("window", "{}", shown ? "shown" : "hidden");
  if (opts_.onVisibility && running_.load()) opts_.onVisibility(shown);
}

void gtkShell::serve(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::optional<PageFile> file;
  if (opts_.page) file = opts_.page(path);
  if (!file) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The page's files are built into the program and never freed.
  GInputStream* in = g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
  std::string mime(file->mime);
  webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(file->data.size()), mime.c_str());
  g_object_unref(in);
}

gboolean gtkShell::decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  if (u.starts_with(kPageRoot) || u == "about:blank") return FALSE;
  Logf("window", "navigation refused: {}", u);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean gtkShell::message(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  // The page waits for its answer through deliver(), not the reply.
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);

  auto parsed = radio::json::Parse(text);
  if (!parsed) {
    if (radio::json::TooDeep(parsed.error())) radio::LogPlain(fmt::format("window: page call: {}", parsed.error()));
    return TRUE;
  }
  nlohmann::json m = std::move(*parsed);
  if (!m.is_object() || !m.contains("method") || !m["method"].is_string()) return TRUE;
  std::string method = m["method"].get<std::string>();
  nlohmann::json id = m.contains("id") ? m["id"] : nlohmann::json(0);
  nlohmann::json args = m.contains("args") && m["args"].is_array() ? m["args"] : nlohmann::json::array();
  auto arg = [&](size_t i) {
    return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : std::string();
  };

  if (!method.starts_with("win.")) {
    if (!opts_.onCall) {
      answer(id, Fail(Error("operação indisponível: " + method)));
      return TRUE;
    }
    auto self = shared_from_this();
    auto once = std::make_shared<std::atomic<bool>>(false);
    opts_.onCall(method, args, [self, id, once](Result<nlohmann::json> result) {
      if (once->exchange(true)) return;
      self->ifRunning([self, id, result = std::move(result)] { self->answer(id, result); });
    });
    return TRUE;
  }

  nlohmann::json result = true;
  if (method == "win.minimise") {
    gtk_window_iconify(window_);
  } else if (method == "win.toggleMaximise") {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  } else if (method == "win.quit") {
    requestClose();
  } else if (method == "win.openURL") {
    // Only web addresses leave the program; anything else could start a
    // local handler.
    std::string url = arg(0);
    result = url.starts_with("https://") && g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
  } else if (method == "win.setClipboard") {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, arg(0).c_str(), -1);
    gtk_clipboard_store(cb);
  } else if (method == "win.drag" || method == "win.resize") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    if (method == "win.drag") {
      gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    } else {
      static const std::pair<const char*, GdkWindowEdge> edges[] = {
          {"n", GDK_WINDOW_EDGE_NORTH},       {"s", GDK_WINDOW_EDGE_SOUTH},
          {"e", GDK_WINDOW_EDGE_EAST},        {"w", GDK_WINDOW_EDGE_WEST},
          {"nw", GDK_WINDOW_EDGE_NORTH_WEST}, {"ne", GDK_WINDOW_EDGE_NORTH_EAST},
          {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}, {"se", GDK_WINDOW_EDGE_SOUTH_EAST}};
      for (const auto& [name, edge] : edges) {
        if (arg(0) == name) gtk_window_begin_resize_drag(window_, edge, 1, x, y, GDK_CURRENT_TIME);
      }
    }
  } else {
    answer(id, Fail(Error("operação desconhecida: " + method)));
    return TRUE;
  }
  answer(id, result);
  return TRUE;
}

void gtkShell::answer(const nlohmann::json& id, const Result<nlohmann::json>& result) {
  if (id.is_number() && id.get<int64_t>() == 0) return;
  nlohmann::json msg = {{"id", id}};
  if (result) msg["result"] = *result;
  else msg["error"] = result.error().Text();
  deliver(msg);
}

void gtkShell::deliver(const nlohmann::json& msg) {
  if (!view_) return;
  // The text goes in as one string literal that the page parses; nothing of
  // it is ever read as script.
  std::string script = "window.__radioHost&&window.__radioHost.deliver(" +
                       jsString(msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<> gtkShell::Run(const WindowOptions& options) {
  opts_ = options;
  if (!options.appName.empty()) g_set_prgname(options.appName.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return FailCode(radio::ErrorCode::Unavailable, "gtk: cannot open the display");
  if (!options.appName.empty()) g_set_application_name(options.appName.c_str());

  auto [shellCtx, cancelShell] = WithCancel(Context::Background());

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.minWidth;
  hints.min_height = options.minHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, options.frameless ? FALSE : TRUE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (!options.iconPNG.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader != nullptr) {
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(options.iconPNG.data()),
                              options.iconPNG.size(), nullptr);
      gdk_pixbuf_loader_close(loader, nullptr);
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window_, icon);
      g_object_unref(loader);
    }
  }
  // The window paints the page's colour opaquely behind the web view, so
  // nothing flashes before the page has drawn.
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: rgb(" + std::to_string(options.red) + "," +
                     std::to_string(options.green) + "," + std::to_string(options.blue) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The web process measures its own memory every 30 s by default by
  // reading /proc/self/smaps: milliseconds of its main thread each time,
  // paid while the window is hidden too. For this one small page every
  // five minutes is soon enough. Otherwise the context is the ephemeral
  // one webkit_web_context_new_ephemeral makes.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 300);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* web = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_register_uri_scheme(
      web, kScheme,
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<gtkShell*>(self)->serve(r); }, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* runtime = webkit_user_script_new(kPageRuntimeJS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, runtime);
  webkit_user_script_unref(runtime);
  g_signal_connect(ucm, "script-message-with-reply-received::radio",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r, gpointer self) {
                     return static_cast<gtkShell*>(self)->message(v, r);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "radio", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, options.hardwareAcceleration ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  GdkRGBA bg{options.red / 255.0, options.green / 255.0, options.blue / 255.0, options.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &bg);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&gtkShell::decide), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<gtkShell*>(self)->requestClose();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
                     auto* self = static_cast<gtkShell*>(p);
                     self->visibility(self->mapped_, e->new_window_state);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<gtkShell*>(p);
                     self->visibility(true, self->state_);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<gtkShell*>(p);
                     self->visibility(false, self->state_);
                     return FALSE;
                   }),
                   this);

  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, (std::string(kPageRoot) + "index.html").c_str());
  if (opts_.onStartup) opts_.onStartup(shellCtx);

  gtk_main();

  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  if (opts_.onShutdown) opts_.onShutdown();
  cancelShell();
  gtk_widget_destroy(GTK_WIDGET(window_));
  window_ = nullptr;
  view_ = nullptr;
  g_object_unref(web);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return {};
}

}  // namespace

std::shared_ptr<WindowShell> NewGtkWindowShell() { return std::make_shared<gtkShell>(); }

}  // namespace radio
