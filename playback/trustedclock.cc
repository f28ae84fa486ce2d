#include "playback/trustedclock.h"

#include <algorithm>
#include <chrono>

namespace radio {

TrustedClock::TrustedClock(MillisFn deviceNow, MillisFn elapsedNow)
    : deviceNow_(std::move(deviceNow)), elapsedNow_(std::move(elapsedNow)) {}

std::shared_ptr<TrustedClock> NewTrustedClock() {
  auto origin = std::chrono::steady_clock::now();
  return std::make_shared<TrustedClock>(
      [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [origin] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin)
            .count();
      });
}

void TrustedClock::anchor(int64_t ms) {
  baseWall_ = ms;
  baseElapsed_ = elapsedNow_();
}

int64_t TrustedClock::elapsedSinceBase() { return std::max<int64_t>(0, elapsedNow_() - baseElapsed_); }

int64_t TrustedClock::nowLocked() {
  if (anchored_) return baseWall_ + elapsedSinceBase();
  int64_t d = deviceNow_();
  if (lastContact_ <= 0 || d >= lastContact_ || baseWall_ <= 0) return std::max(d, lastContact_);
  // The device clock lags behind the last contact: count on from the base.
  return std::max(d, baseWall_ + elapsedSinceBase());
}

void TrustedClock::RestoreLastContact(int64_t ms) {
  std::lock_guard lk(mu_);
  if (anchored_ || lastContact_ >= ms) return;
  lastContact_ = ms;
  if (deviceNow_() < ms) anchor(ms);
}

void TrustedClock::OnServerTime(int64_t ms) {
  if (ms <= 0) return;
  std::lock_guard lk(mu_);
  anchor(ms);
  anchored_ = true;
}

int64_t TrustedClock::OnServerContact() {
  std::lock_guard lk(mu_);
  int64_t r = nowLocked();
  if (!anchored_) {
    r = std::max(r, deviceNow_());
    anchor(r);
  }
  lastContact_ = r;
  return r;
}

int64_t TrustedClock::NowMillis() {
  std::lock_guard lk(mu_);
  return nowLocked();
}

bool TrustedClock::Trusted(const Zone& zone) {
  std::lock_guard lk(mu_);
  if (anchored_) return true;
  if (lastContact_ <= 0) return false;
  auto day = [&](int64_t ms) {
    auto f = Time::FromUnixMilli(ms, zone).Fields();
    return std::tuple(f.year, f.month, f.day);
  };
  return !(day(lastContact_) < day(nowLocked()));
}

}  // namespace radio
