#include "playback/output_clock.h"

#include <thread>

namespace radio {
namespace {

class steadyClock : public OutputClock {
public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(time_point t, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, stop, t, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<OutputClock> SteadyOutputClock() { return std::make_shared<steadyClock>(); }

OutputClock::time_point ManualOutputClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualOutputClock::SleepUntil(time_point t, std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (now_ >= t) return !stop.stop_requested();
  auto it = sleeping_.insert(t);
  cv_.notify_all();
  bool ok = cv_.wait(lock, stop, [&] { return now_ >= t; });
  sleeping_.erase(it);
  return ok;
}

bool ManualOutputClock::AdvanceWhenSleeping(std::chrono::nanoseconds d,
                                            std::chrono::nanoseconds bound) {
  {
    std::unique_lock lock(mu_);
    // A sleeper whose time has come but who has not woken yet does not count.
    auto asleep = [&] { return !sleeping_.empty() && *sleeping_.rbegin() > now_; };
    if (!cv_.wait_for(lock, bound, asleep)) return false;
    now_ += d;
  }
  cv_.notify_all();
  return true;
}

void ManualOutputClock::Advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  cv_.notify_all();
}

}  // namespace radio
