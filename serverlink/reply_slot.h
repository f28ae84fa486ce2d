#pragma once

// A queue of one reply: the waiter of a request over the session enters one
// under its request id before sending, and exactly one deliverer (the reply,
// a failure of every waiter, never both: the table entry is removed first)
// puts a value on it. Putting never blocks.

#include <condition_variable>
#include <mutex>
#include <optional>

#include "internal/base/context.h"

namespace radio {

template <class T>
class replySlot {
public:
  using value_type = T;

  void put(T v) {
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_ = std::move(v);
    }
    cv_.notify_all();
  }

  // The value, or none when the context ended or `until` passed first.
  std::optional<T> wait(const Context& ctx, Context::Clock::time_point until) {
    std::unique_lock lock(mu_);
    ctx.Wait(cv_, lock, [&] { return value_.has_value(); }, until);
    return std::move(value_);
  }

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> value_;
};

}  // namespace radio
