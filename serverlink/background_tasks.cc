#include "serverlink/background_tasks.h"

#include <atomic>

namespace radio {

void backgroundTasks::spawn(std::function<void()> fn) {
  std::list<task> finished;
  std::lock_guard lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(task{std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  // A finished task has returned from its function; its join is immediate.
  for (auto& t : finished) t.thread.join();
}

void backgroundTasks::joinAll() {
  while (true) {
    std::list<task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (auto& t : all) t.thread.join();
  }
}

}  // namespace radio
