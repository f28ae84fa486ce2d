#pragma once

// Statistics of the live server link, read by the desk-request gate, the
// page state and the network test.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace radio {

// One reading of both clocks: the wall time for the times of day the link
// shows, the steady time for every age and grace, which a wall clock set
// back or forward must not stretch or cut.
struct linkTime {
  Time wall;
  std::chrono::steady_clock::time_point mono;
};

// Called by the session's reader and keepalive, the pong handler (on the
// reader) and the readers of the desk gate, the page and the network test;
// `mu` guards every field.
class connStats {
public:
  using monoTime = std::chrono::steady_clock::time_point;

  void sessionOpened(linkTime t);
  void sessionClosed(linkTime t);
  void failed(const Error* err);
  void failed(const Error& err) { failed(&err); }
  void pingSent(linkTime t);
  void pongSeen(linkTime t);
  void readIdle(linkTime t);
  void readBusy();
  bool stalled(linkTime now, Duration grace);
  bool suspect(linkTime now, Duration grace);
  Duration age(linkTime now);
  // "up", "down" or "connecting".
  std::string state();
  // The link figures of the network test.
  nlohmann::json report(linkTime now);

  // A copy of the fields, for tests and diagnostics. Zero steady times
  // mean none.
  struct fields {
    bool open = false;
    Time since, endAt;
    monoTime sinceMono, pingAt, pongAt, waitAt, idleAt;
    int64_t opened = 0;
    std::string lastErr;
  };
  fields snapshot();

private:
  std::mutex mu;
  fields f;
};

}  // namespace radio
