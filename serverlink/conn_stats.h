#pragma once

// Statistics of the live server link, read by the desk-request gate, the
// page state and the network test.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace radio {

class connStats {
public:
  void sessionOpened(Time t);
  void sessionClosed(Time t);
  void failed(const Error* err);
  void failed(const Error& err) { failed(&err); }
  void pingSent(Time t);
  void pongSeen(Time t);
  void readIdle(Time t);
  void readBusy();
  bool stalled(Time now, Duration grace);
  bool suspect(Time now, Duration grace);
  Duration age(Time now);
  // "up", "down" or "connecting".
  std::string state();
  // The link figures of the network test.
  nlohmann::json report(Time now);

  // A copy of the fields, for tests and diagnostics.
  struct fields {
    bool open = false;
    Time since, pingAt, pongAt, waitAt, idleAt, endAt;
    int64_t opened = 0;
    std::string lastErr;
  };
  fields snapshot();

private:
  std::mutex mu;
  fields f;
};

}  // namespace radio
