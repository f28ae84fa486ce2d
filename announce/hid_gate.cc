#include "announce/hid_gate.h"

#include "announce/hid_rules.h"

namespace radio {

std::pair<bool, std::string> hidGate::Allow(const std::string& key, Duration window, Clock::time_point now,
                                            bool busy) {
  if (window <= Duration::zero()) window = kDefaultHidDebounce;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = last_.find(key);
  if (it != last_.end() && now - it->second < window) return {false, "debounce"};
  last_[key] = now;
  if (busy) return {false, "busy"};
  return {true, ""};
}

}  // namespace radio
