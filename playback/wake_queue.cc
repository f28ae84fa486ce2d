#include "playback/wake_queue.h"

#include <condition_variable>
#include <list>

namespace radio {

bool waitAny(OutputClock& clock, std::optional<OutputClock::time_point> until,
             std::initializer_list<std::stop_token> tokens) {
  std::stop_source any;
  auto forward = [&any] { any.request_stop(); };
  std::list<std::stop_callback<decltype(forward)>> links;
  for (const auto& t : tokens) links.emplace_back(t, forward);
  if (until) return clock.SleepUntil(*until, any.get_token());
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, any.get_token(), [] { return false; });
  return false;
}

}  // namespace radio
