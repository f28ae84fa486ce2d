#pragma once

// The Player's sound side: the one audio output of the process, its mixer,
// the gain rules, the duck ramp and the overlays that announcements play.
// The Player's task, status and controls build on these fields and share
// their lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "playback/audio_output.h"
#include "playback/byte_source.h"
#include "playback/mixer.h"
#include "playback/output_clock.h"
#include "storage/radiolog.h"

namespace radio {

class Player {
public:
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Wiring, before any task runs.
  void SetAudioDevice(std::shared_ptr<AudioDevice> device);
  // The clock for wall times and the duck ramp's ticks.
  void SetClock(std::shared_ptr<OutputClock> clock);
  // The session trace; the absent trace records nothing.
  void SetTrace(RadioLog trace);

  // Moves the radio's duck factor to `target` over about `ms` milliseconds in
  // 20 ms ticks, on the caller's task; returns once the target is set.
  void RampDuck(double target, int ms);
  // Plays a clip held in memory as the overlay and waits for its end: WAV
  // when it begins with "RIFF", else MP3.
  Result<> PlayOverlay(const Context& ctx, std::vector<uint8_t> data);
  Result<> PlayMP3(const Context& ctx, std::unique_ptr<ByteSource> reader);
  // Decodes `reader` (owned: closed on every way out), plays it as the
  // overlay and waits for its end or for the context's.
  Result<> playDecoded(const Context& ctx, std::unique_ptr<ByteSource> reader, bool wav);

  // With mu held: opens the output at `rate` unless it is open already.
  Result<> ensureSpeakerLocked(int rate);
  // With mu held: passes master volume, mute and duck to the mixer.
  void applyGainLocked();
  double musicTargetLocked() const;
  void logOverlayTiming(int64_t frames, int fileRate, int outputRate, bool resampled,
                        std::optional<OutputClock::time_point> start, bool ok);

  std::mutex mu;
  std::shared_ptr<mixer> mix;  // none until the output is open
  bool inited = false;
  int sampleRate = 0;
  double master = 0.85;
  bool muted = false;
  double duck = 1.0;  // the value last set, not floored

private:
  std::shared_ptr<AudioDevice> device_;
  std::shared_ptr<OutputClock> clock_;
  RadioLog trace_;
  // Destroyed first: its thread pulls the mixer.
  std::unique_ptr<AudioOutput> output_;
};

}  // namespace radio
