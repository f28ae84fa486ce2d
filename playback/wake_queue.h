#pragma once

// The player task's waits: a wake queue with room for one signal, and a
// wait that ends at the first of a time on the player's clock and any of
// several stop tokens (a context's end, a wake signal, an item's end).

#include <initializer_list>
#include <mutex>
#include <optional>
#include <stop_token>

#include "playback/output_clock.h"

namespace radio {

class wakeQueue {
public:
  // Puts a signal in unless one is queued; never waits.
  void Signal() {
    std::lock_guard lock(mu_);
    if (queued_) return;
    queued_ = true;
    src_.request_stop();
  }
  // Takes the queued signal, if any.
  bool Take() {
    std::lock_guard lock(mu_);
    if (!queued_) return false;
    queued_ = false;
    src_ = std::stop_source();
    return true;
  }
  // Stopped once a signal is queued (at once when one is queued now).
  std::stop_token Token() {
    std::lock_guard lock(mu_);
    return src_.get_token();
  }

private:
  std::mutex mu_;
  bool queued_ = false;
  std::stop_source src_;  // stopped exactly while a signal is queued
};

// Waits until `until` on `clock` (true), or until one of the tokens is
// stopped (false). Without a time it waits for a token alone.
bool waitAny(OutputClock& clock, std::optional<OutputClock::time_point> until,
             std::initializer_list<std::stop_token> tokens);

}  // namespace radio
