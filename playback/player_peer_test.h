#pragma once

// The one way tests reach inside a Player: what the task has on the air,
// the scheduling state in memory, and the sound output. Each call takes the
// locks it needs; tests never take the player's locks themselves.

#include <memory>
#include <optional>
#include <string>

#include "playback/player.h"

namespace radio {

struct PlayerTestPeer {
  static core::CoreState State(Player& p) { return p.state_.Current(); }
  // Replaces the state in memory without storing it.
  static void SetState(Player& p, core::CoreState state) {
    p.state_.SetAt(p.state_.Generation(), std::move(state), false);
  }
  static SoundOutput& Output(Player& p) { return p.output_; }
  // What the task has on the air, and the state generation it chooses at.
  static OnAir& Air(Player& p) { return p.air_; }
  static uint64_t Generation(Player& p) { return p.state_.Generation(); }
  // Puts `item` on the air as the task does once it is chosen and started.
  static void SetOnAir(Player& p, std::shared_ptr<const core::Decision> item, std::string track = "",
                       std::optional<OutputClock::time_point> started = std::nullopt, int64_t decodedMs = 0) {
    OnAir& air = p.air_;
    std::lock_guard lock(air.mu_);
    air.active_ = std::move(item);
    air.track_ = std::move(track);
    air.started_ = started;
    air.decodedMs_ = decodedMs;
  }
  static void SetTrack(Player& p, std::string track) {
    std::lock_guard lock(p.air_.mu_);
    p.air_.track_ = std::move(track);
  }
  // No item on the air and no play session under way.
  static bool Idle(Player& p) {
    std::lock_guard lock(p.air_.mu_);
    return !p.air_.sessionCancel_ && !p.air_.active_;
  }
  // Samples the current item has played; 0 between items.
  static int64_t ItemPlayedSamples(Player& p) {
    std::lock_guard lock(p.air_.mu_);
    return p.air_.itemMeter_ ? p.air_.itemMeter_->playedSamples() : 0;
  }
  static bool TakeWake(Player& p) { return p.air_.Wake().Take(); }
  static void RecordPlay(Player& p, const core::Decision& d, core::PlaybackOutcome outcome, Time playedAt) {
    p.task_.Record(d, outcome, playedAt);
  }
};

}  // namespace radio
