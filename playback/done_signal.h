#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "internal/base/context.h"

namespace radio {

// A signal closed once, when a stream has been played out. The output thread
// closes it; a player or announcer task waits on it.
class doneSignal {
public:
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    closedSrc_.request_stop();
  }
  // Stopped once the signal is closed: lets a task wait for it together
  // with other things.
  std::stop_token Token() const { return closedSrc_.get_token(); }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // True once closed; false when the context ended first.
  bool Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.Wait(cv_, lock, [&] { return closed_; });
  }

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ = false;
  std::stop_source closedSrc_;
};

}  // namespace radio
