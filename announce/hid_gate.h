#pragma once

// Which USB button presses go on to the server: a repeat of the same key
// within its debounce window is ignored, and so is a press during an
// announcement (which still opens the key's window).

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "internal/base/thread_annotations.h"
#include "internal/base/time.h"

namespace radio {

class hidGate {
public:
  using Clock = std::chrono::steady_clock;

  // (allowed, reason): reason "debounce" or "busy" when refused. A window
  // of 0 or below is the default 1.5 s.
  std::pair<bool, std::string> Allow(const std::string& key, Duration window, Clock::time_point now, bool busy);

private:
  std::mutex mu_;
  // Entries are never removed: one per distinct button model and key.
  std::map<std::string, Clock::time_point> last_ GUARDED_BY(mu_);
};

}  // namespace radio
