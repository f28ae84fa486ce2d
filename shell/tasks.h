#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/time.h"

namespace radio {

// The application's background tasks. Each runs on a thread of its own;
// JoinAll waits for all of them with one overall bound, so shutdown never
// hangs on a task that does not stop and never destroys what a stopped task
// still uses.
class taskGroup {
public:
  ~taskGroup();
  void Go(std::string name, std::function<void()> fn);
  // Waits until every task has returned or `bound` has passed; answers the
  // names of the tasks still running (they are left to end with the process).
  std::vector<std::string> JoinAll(Duration bound);

private:
  struct task {
    std::string name;
    std::thread thread;
    bool done = false;
  };
  // Shared with the threads, so a task left running past the bound never
  // touches a destroyed group.
  struct shared {
    std::mutex mu;
    std::condition_variable cv;
  };
  std::shared_ptr<shared> s_ = std::make_shared<shared>();
  std::vector<std::shared_ptr<task>> tasks_;  // guarded by s_->mu
};

}  // namespace radio
