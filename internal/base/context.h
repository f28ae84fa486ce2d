#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace radio {

// Cancellation and an optional deadline, passed to every blocking call.
// Cancelling a context cancels every context derived from it. Copies share
// one state. Deadlines run on the steady clock.
class Context {
public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context Background();

  // True once cancelled or past the deadline.
  bool Done() const;
  // "context canceled", "context deadline exceeded" (code "canceled" or
  // "deadline"), or an empty error while the context is live.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Requested when the context is cancelled (not when only its deadline passes:
  // waits below take the deadline into account themselves).
  std::stop_token StopToken() const;

  // Sleeps for d; false when the context ended first.
  bool Sleep(Duration d) const;
  // Waits on cv until pred() holds (true), or the context ends or `until`
  // passes (false). The lock must guard what pred reads.
  template <class Lock, class Pred>
  bool Wait(std::condition_variable_any& cv, Lock& lock, Pred pred,
            std::optional<Clock::time_point> until = std::nullopt) const {
    auto limit = earlier(until);
    auto token = StopToken();
    if (limit) return cv.wait_until(lock, token, *limit, pred);
    return cv.wait(lock, token, pred);
  }

  struct Node;

private:
  explicit Context(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> t) const;
  std::shared_ptr<Node> node_;
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context&, Clock::time_point);
};

// Cancels the context it came with; safe to call more than once and from any
// thread. Destroying it does not cancel.
class CancelFunc {
public:
  CancelFunc() = default;
  void operator()() const;

private:
  explicit CancelFunc(std::shared_ptr<Context::Node> n) : node_(std::move(n)) {}
  std::shared_ptr<Context::Node> node_;
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Context::Clock::time_point);
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// The child's deadline is the earlier of its own and the parent's.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d);

}  // namespace radio
