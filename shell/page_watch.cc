#include "shell/page_watch.h"

namespace radio {

void pageWatch::SetShown(bool shown) {
  {
    std::lock_guard lock(mu_);
    shown_ = shown;
  }
  cv_.notify_all();
}

bool pageWatch::WaitShown(const Context& c) {
  std::unique_lock lock(mu_);
  if (shown_) return !c.Done();
  parked_ = true;
  bool ok = c.Wait(cv_, lock, [this] { return shown_; });
  parked_ = false;
  return ok;
}

void pageWatch::AskWhole() {
  std::lock_guard lock(mu_);
  whole_ = true;
}

bool pageWatch::TakeWhole() {
  std::lock_guard lock(mu_);
  bool was = whole_;
  whole_ = false;
  return was;
}

bool pageWatch::Parked() {
  std::lock_guard lock(mu_);
  return parked_;
}

}  // namespace radio
