#pragma once

// One copy of the radio per desktop user and instance id. A later copy asks
// the running one to show its window and ends.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace radio {

// Show requests of later launches: room for one pending signal, so a burst
// of launches shows the window once. Safe from any thread.
class ShowQueue {
public:
  // Never blocks: a signal already pending absorbs this one.
  void Signal();
  // Waits for a signal (true), or for the context to end or the queue to
  // close (false).
  bool Wait(const Context& ctx);
  void Close();

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
  bool closed_ = false;
};

// The lock itself, held until destroyed. While held, it feeds every show
// request of a later launch into the queue it was given.
class InstanceGuard {
public:
  virtual ~InstanceGuard() = default;
};

// What the operating system offers for the lock (platform code).
class InstanceBackend {
public:
  virtual ~InstanceBackend() = default;
  // Takes the lock named after `id`. Fails with code "exists" while another
  // copy holds it; any other failure means the lock cannot be had at all.
  virtual Result<std::unique_ptr<InstanceGuard>> Acquire(std::string_view id,
                                                         std::shared_ptr<ShowQueue> shows) = 0;
  // Asks the holder of `id` to show its window; failures are ignored.
  virtual void SignalShow(std::string_view id) = 0;
};

// A held lock: its show queue and its release, run at most once.
class instance {
public:
  instance(std::unique_ptr<InstanceGuard> guard, std::shared_ptr<ShowQueue> shows);
  ~instance();
  std::shared_ptr<ShowQueue> Shows() const { return shows_; }
  // Frees the lock for the next copy; later calls do nothing.
  void Close();

private:
  std::mutex mu_;
  std::unique_ptr<InstanceGuard> guard_;
  std::shared_ptr<ShowQueue> shows_;
};

// QVRADIO_INSTANCE_ID without surrounding white space, or "BrisvaneRadio".
std::string instanceID();

// The wait implied by the command line: 90 s after "--update-health" with a
// non-empty nonce, else none.
Duration instanceWaitFromArgs(const std::vector<std::string>& args);

struct InstanceResult {
  std::unique_ptr<instance> holder;  // none when running without the lock
  bool proceed = true;
};

// Takes the lock, retrying every `retry` until `wait` has passed while
// another copy holds it; then signals that copy and answers not to proceed.
// Any other lock problem runs the radio without the guard.
InstanceResult acquireInstance(InstanceBackend& backend, Duration wait,
                               Duration retry = std::chrono::milliseconds(200));
InstanceResult takeInstance(InstanceBackend& backend, const std::vector<std::string>& args);

}  // namespace radio
