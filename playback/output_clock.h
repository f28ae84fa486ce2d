#pragma once

// The time that paces the null and WAV-file outputs: the steady clock in
// use, a clock the test moves by hand in tests.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

namespace radio {

class OutputClock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~OutputClock() = default;
  virtual time_point Now() = 0;
  // Waits until Now() reaches t (true) or a stop is requested (false).
  virtual bool SleepUntil(time_point t, std::stop_token stop) = 0;
};

std::shared_ptr<OutputClock> SteadyOutputClock();

// Stands still until Advance moves it.
class ManualOutputClock : public OutputClock {
public:
  time_point Now() override;
  bool SleepUntil(time_point t, std::stop_token stop) override;
  void Advance(std::chrono::nanoseconds d);
  // Waits (up to `bound` of real time) until some thread sleeps on this
  // clock, then advances it: a paced output then moves one buffer per advance.
  bool AdvanceWhenSleeping(std::chrono::nanoseconds d, std::chrono::nanoseconds bound);

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  time_point now_{};
  std::multiset<time_point> sleeping_;  // targets of the threads asleep
};

}  // namespace radio
