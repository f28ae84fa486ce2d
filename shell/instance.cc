#include "shell/instance.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/log.h"
#include "storage/bootlog.h"

namespace radio {

void ShowQueue::Signal() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    pending_ = true;
  }
  cv_.notify_all();
}

bool ShowQueue::Wait(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (!ctx.Wait(cv_, lock, [&] { return pending_ || closed_; })) return false;
  if (!pending_) return false;
  pending_ = false;
  return true;
}

void ShowQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

instance::instance(std::unique_ptr<InstanceGuard> guard, std::shared_ptr<ShowQueue> shows)
    : guard_(std::move(guard)), shows_(std::move(shows)) {}

instance::~instance() { Close(); }

void instance::Close() {
  std::unique_ptr<InstanceGuard> g;
  {
    std::lock_guard lock(mu_);
    g = std::move(guard_);
  }
  // The guard stops its listener before the queue closes, so no signal
  // arrives at a closed queue unnoticed.
  g.reset();
}

namespace {

std::string_view trimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string instanceID() {
  const char* v = std::getenv("QVRADIO_INSTANCE_ID");
  std::string_view id = trimSpace(v ? v : "");
  if (id.empty()) return "BrisvaneRadio";
  return std::string(id);
}

Duration instanceWaitFromArgs(const std::vector<std::string>& args) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--update-health") {
      return args[i + 1].empty() ? Duration(0) : Duration(std::chrono::seconds(90));
    }
  }
  return Duration(0);
}

InstanceResult acquireInstance(InstanceBackend& backend, Duration wait, Duration retry) {
  std::string id = instanceID();
  auto deadline = std::chrono::steady_clock::now() + wait;
  if (wait > Duration(0)) bootLog("instance: waiting up to {} for lock", GoDuration(wait));
  auto shows = std::make_shared<ShowQueue>();
  for (;;) {
    auto guard = backend.Acquire(id, shows);
    if (guard) return {std::make_unique<instance>(std::move(*guard), shows), true};
    if (!guard.error().Is(radio::ErrorCode::Exists)) {
      Logf("instance", "{}", guard.error().Text());
      return {nullptr, true};
    }
    if (wait <= Duration(0) || std::chrono::steady_clock::now() >= deadline) {
      backend.SignalShow(id);
      bootLog("close: second instance lock still held, signaling show and exiting");
      return {nullptr, false};
    }
    std::this_thread::sleep_for(retry);
  }
}

InstanceResult takeInstance(InstanceBackend& backend, const std::vector<std::string>& args) {
  return acquireInstance(backend, instanceWaitFromArgs(args));
}

}  // namespace radio
