#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/base/time.h"

namespace radio {

// "Now" for scheduling, in Unix milliseconds. Once the server has sent its
// time, that time counted on by a monotonic clock, so a user changing the
// device clock no longer matters; before that the device clock, but never
// earlier than the last server contact (kept across restarts).
class TrustedClock {
public:
  using MillisFn = std::function<int64_t()>;

  // deviceNow: the device wall clock in Unix ms; elapsedNow: whole
  // milliseconds since the clock was made, on a monotonic clock.
  TrustedClock(MillisFn deviceNow, MillisFn elapsedNow);

  // Seeds the last contact from storage, before any server message.
  void RestoreLastContact(int64_t ms);
  // Anchors the clock to a time the server sent; 0 or less is ignored.
  void OnServerTime(int64_t ms);
  // Records a contact with the server now and gives its time.
  int64_t OnServerContact();
  int64_t NowMillis();
  // Whether the trusted now may be relied on for date rules.
  bool Trusted(const Zone& zone);

private:
  int64_t nowLocked();
  void anchor(int64_t ms);
  int64_t elapsedSinceBase();

  std::mutex mu_;
  MillisFn deviceNow_;
  MillisFn elapsedNow_;
  int64_t lastContact_ = 0;
  bool anchored_ = false;
  int64_t baseWall_ = 0;
  int64_t baseElapsed_ = 0;
};

// A clock on the system's wall and monotonic clocks.
std::shared_ptr<TrustedClock> NewTrustedClock();

}  // namespace radio
