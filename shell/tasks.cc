#include "shell/tasks.h"

namespace radio {

taskGroup::~taskGroup() { JoinAll(std::chrono::seconds(5)); }

void taskGroup::Go(std::string name, std::function<void()> fn) {
  auto t = std::make_shared<task>();
  t->name = std::move(name);
  std::lock_guard lock(s_->mu);
  tasks_.push_back(t);
  t->thread = std::thread([s = s_, t, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(s->mu);
    t->done = true;
    s->cv.notify_all();
  });
}

std::vector<std::string> taskGroup::JoinAll(Duration bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<std::shared_ptr<task>> tasks;
  std::vector<std::string> stuck;
  {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_until(lock, deadline, [&] {
      for (const auto& t : tasks_)
        if (!t->done) return false;
      return true;
    });
    tasks.swap(tasks_);
    for (const auto& t : tasks) {
      if (!t->done) stuck.push_back(t->name);
    }
  }
  for (auto& t : tasks) {
    if (!t->thread.joinable()) continue;
    bool done;
    {
      std::lock_guard lock(s_->mu);
      done = t->done;
    }
    // A stuck task keeps its thread; the process ends around it.
    if (done) {
      t->thread.join();
    } else {
      t->thread.detach();
    }
  }
  return stuck;
}

}  // namespace radio
