#pragma once

// From a USB button press to a desk request: the key handling that runs on
// the key source's thread, and the request task each allowed press starts.
// It plays nothing itself: the server answers an "alerta.play" request with
// a remote play command.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "announce/hid_gate.h"
#include "announce/hid_rules.h"
#include "internal/base/context.h"
#include "serverlink/desk_requests.h"

namespace radio {

// What the bridge needs of the rest of the program. Every member may be
// left empty: no triggers, no block, not busy, no trace, no page.
struct hidBridgeDeps {
  std::function<std::vector<HidTrigger>()> triggers;
  // "" when desk requests can go, else the reason.
  std::function<std::string()> deskBlock;
  std::function<bool()> busy;
  // Sends one desk request and waits for its answer.
  std::function<deskReply(const Context&, std::string_view op, const nlohmann::json& data)> request;
  // The page event "deskNotice".
  std::function<void(const nlohmann::json&)> notice;
  // Session trace; local events are never forwarded to the server.
  std::function<void(std::string_view event, const nlohmann::json& fields, bool local)> trace;
  // The context of request tasks; background when empty.
  std::function<Context()> ctx;
  std::function<hidGate::Clock::time_point()> now;
};

class hidBridge {
public:
  explicit hidBridge(hidBridgeDeps deps) : deps_(std::move(deps)) {}
  // Waits for the requests in flight.
  ~hidBridge() { Wait(); }
  hidBridge(const hidBridge&) = delete;
  hidBridge& operator=(const hidBridge&) = delete;

  // The key hook: one event, on the key source's thread. Never waits for
  // the network.
  void onKey(uint16_t vid, uint16_t pid, uint16_t keyCode, bool down);
  // The device filter: some trigger names the device.
  bool wants(uint16_t vid, uint16_t pid) const;
  // Waits until every request started so far has its answer.
  void Wait();

private:
  void sendHIDRequest(const HidTrigger& t);
  std::vector<HidTrigger> triggers() const { return deps_.triggers ? deps_.triggers() : std::vector<HidTrigger>{}; }
  void trace(std::string_view event, const nlohmann::json& fields, bool local = false) const {
    if (deps_.trace) deps_.trace(event, fields, local);
  }
  void notice(const std::string& id) const {
    if (deps_.notice) deps_.notice(nlohmann::json{{"id", id}});
  }

  const hidBridgeDeps deps_;
  hidGate gate_;
  std::mutex tasksMu_;
  // Request tasks; those that ended are joined at the next press, so a
  // shop's years of presses leave no threads behind.
  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<task> tasks_;
};

}  // namespace radio
