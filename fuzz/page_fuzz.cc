// libFuzzer target: a call from the page (the window hands its text over
// as the page sent it) runs through the application's bound operations,
// which must answer or refuse any arguments. The network test is left out:
// it dials the configured servers, and a fuzz run reaches nothing but this
// machine.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/base/json.h"
#include "shell/app.h"

namespace {

// Shut down at exit, before the libraries it uses close, so that no task
// of the application outlives them.
struct application {
  std::shared_ptr<radio::App> app;
  application() {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    setenv("QVRADIO_WS_URL", "ws://127.0.0.1:1/", 1);
    auto made = radio::NewAppAt(radio::Platform{}, radio::fuzz::RunDir() / "BrisvaneRadio");
    if (!made) std::abort();
    app = *made;
  }
  ~application() { app->shutdown(); }
};

std::shared_ptr<radio::App> app() {
  static application a;
  return a.app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = radio::json::Parse(text);
  if (!parsed || !parsed->is_object()) return 0;
  const auto& m = *parsed;
  auto method = m.find("method");
  if (method == m.end() || !method->is_string()) return 0;
  std::string name = method->get<std::string>();
  if (name == "NetworkTest") return 0;
  auto args = m.find("args");
  nlohmann::json list = args != m.end() && args->is_array() ? *args : nlohmann::json::array();
  auto done = std::make_shared<std::promise<void>>();
  auto answered = done->get_future();
  app()->onPageCall(name, std::move(list), [done](radio::Result<nlohmann::json> r) {
    if (r) (void)r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    done->set_value();
  });
  // An operation that never answers is a fault of its own: libFuzzer's
  // time limit reports it.
  answered.wait();
  return 0;
}
