#pragma once

// Shared rig of the server-link tests: a fake server on loopback, a relay
// transport that trusts its test CA and pins its relay key, and a session
// with scaled timers pointed at one of its listeners.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "serverlink/radio_sync.h"
#include "serverlink/relay_net.h"
#include "testing/fake_server.h"

namespace radio::testing {

// "localhost" is the public domain of the tests: the wss listener is ours,
// 127.0.0.1 listeners are relays.
inline std::shared_ptr<relayNet> testNet(FakeServer& fs, std::vector<std::string> pins = {}) {
  if (pins.empty()) pins = {fs.Pin("relay")};
  auto decoded = decodePins(pins);
  EXPECT_TRUE(decoded.has_value());
  return std::make_shared<relayNet>(relayNetOptions{
      .pins = decoded.value_or(std::vector<pinHash>{}), .publicDomain = "localhost", .caFile = fs.CAFile()});
}

// A session and the task running it.
struct SessionRig {
  std::shared_ptr<RadioSync> sync;
  Context ctx = Context::Background();
  CancelFunc cancel;
  std::jthread task;

  SessionRig(std::shared_ptr<relayNet> net, std::string url, RadioLog trace = {}) {
    sync = std::make_shared<RadioSync>("uid-test-1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       std::move(trace), linkOptions{.net = std::move(net)});
    sync->wsURL = std::move(url);
    // Quick reconnects unless a test wants to see the back-off.
    sync->backoff = [](int) { return std::chrono::milliseconds(20); };
  }
  void start() {
    std::tie(ctx, cancel) = WithCancel(Context::Background());
    task = std::jthread([this] { sync->Run(ctx); });
  }
  ~SessionRig() { stop(); }
  void stop() {
    cancel();
    if (task.joinable()) task.join();
  }
};

// Waits until pred holds, checking every 10 ms, for at most `bound`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  auto limit = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace radio::testing
