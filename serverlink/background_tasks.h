#pragma once

// Tasks the session starts and does not wait for (a remote announcement,
// the status sender, a debug-log upload). Each runs on a thread of its own;
// finished ones are reaped at the next start, and `joinAll` waits for the
// rest before the session that they use goes away.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace radio {

class backgroundTasks {
public:
  ~backgroundTasks() { joinAll(); }
  void spawn(std::function<void()> fn);
  void joinAll();

private:
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<task> tasks_;
};

}  // namespace radio
