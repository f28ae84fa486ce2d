#pragma once

// The sound side of the player: the one audio output of the process, the
// mixer it pulls, the gain rules (master volume, mute, the duck of the
// radio under announcements) and the overlays that announcements play.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/thread_annotations.h"
#include "playback/audio_output.h"
#include "playback/byte_source.h"
#include "playback/mixer.h"
#include "playback/output_clock.h"
#include "storage/radiolog.h"

namespace radio {

// Owned by the Player. Wiring (SetDevice, SetClock, SetTrace) happens before
// any task uses it; every other method is safe from any task except the
// output thread, which only ever pulls the mixer.
//
// Locks: `openMu_` serialises opens (taken after the on-air lock, before
// `mu_`); `mu_` guards the output, the mixer and the gain; it is taken after
// the on-air lock (OnAir's) and before the mixer's, and no call into another
// component runs under it except the mixer's setters and closing a lost
// output. The device is opened on a thread of its own (see Open), under no
// lock of ours. An overlay waits for its end without holding either.
class SoundOutput {
public:
  // The output as one caller found it open: the mixer to fill, the rate it
  // plays at, and how to tell that it was lost since.
  struct Opened {
    std::shared_ptr<mixer> mix;
    int rate = 0;
    uint64_t generation = 0;  // see TakeLost
    std::stop_token lost;     // stopped once this output is lost
  };

  // Master 0.85, not muted, no duck; nothing open until the first Open.
  SoundOutput();
  // Stops the output thread before the mixer it pulls goes.
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  void SetDevice(std::shared_ptr<AudioDevice> device);
  // Times the duck ramp's ticks and the overlays' wall time.
  void SetClock(std::shared_ptr<OutputClock> clock);
  std::shared_ptr<OutputClock> Clock() const { return clock_; }
  // The session trace; the absent trace records nothing.
  void SetTrace(RadioLog trace);

  // Opens the output at `rate` unless it is open already (then at its own
  // rate); a lost output is closed and opened afresh. A failed open leaves
  // nothing open, so the next call tries again. The device is opened on a
  // thread of its own and waited for at most 5 s: a sound server that does
  // not answer fails the call ("the sound system did not answer") and the
  // open goes on behind it; a later call takes the output it gave (at the
  // rate it was asked for then). The first failure of a kind is said once,
  // in the process log and as "playback.no_output" in the trace.
  Result<Opened> Open(int rate);
  // The error of the output opened as `generation` when it was lost (it is
  // closed then), none while it plays.
  std::optional<Error> TakeLost(uint64_t generation);
  // Empties the radio slot of the open output, if any.
  void ClearRadio();

  // Gain. Master is clamped to [0, 1]; mute and master 0 play at -80 dB.
  void SetMaster(double volume);
  double Master();
  // The master volume in whole percent, as play records and the heartbeat give it.
  int64_t Volume();
  void SetMuted(bool muted);
  bool Muted();
  // The radio's duck factor as last set, not floored.
  double Duck();
  void SetDuck(double factor);
  // Moves the duck factor to `target` over about `ms` milliseconds in 20 ms
  // ticks, on the caller's task; returns once the target is set.
  void RampDuck(double target, int ms);

  // Plays a clip held in memory as the overlay and waits for its end: WAV
  // when it begins with "RIFF", else MP3.
  Result<> PlayOverlay(const Context& ctx, std::vector<uint8_t> data);
  // Decodes `reader` (owned: closed on every way out), plays it as the
  // overlay and waits for its end or for the context's.
  Result<> PlayDecoded(const Context& ctx, std::unique_ptr<ByteSource> reader, bool wav);

  // For status and tests: whether an output is open, its rate, its mixer.
  bool IsOpen();
  int Rate();
  std::shared_ptr<mixer> Mixer();

private:
  struct pendingOpen;
  void closeLostLocked() REQUIRES(mu_);
  Error noOutput(Error e) EXCLUDES(mu_);
  void applyGainLocked() REQUIRES(mu_);
  void logOverlayTiming(int64_t frames, int fileRate, int outputRate, bool resampled,
                        OutputClock::time_point start, bool ok);

  std::shared_ptr<AudioDevice> device_;
  std::shared_ptr<OutputClock> clock_;
  RadioLog trace_;

  // Serialises opens; held while an open is waited for, so it is never
  // taken by the gain calls. Taken before `mu_`.
  std::mutex openMu_;
  std::shared_ptr<pendingOpen> opening_ GUARDED_BY(openMu_);  // an open not yet taken

  std::mutex mu_;
  std::shared_ptr<mixer> mix_ GUARDED_BY(mu_);  // none until the output is open
  std::string lastOpenError_ GUARDED_BY(mu_);   // the last failure to open, said once
  uint64_t generation_ GUARDED_BY(mu_) = 0;      // moves on with every output opened
  int rate_ GUARDED_BY(mu_) = 0;
  double master_ GUARDED_BY(mu_) = 0.85;
  bool muted_ GUARDED_BY(mu_) = false;
  double duck_ GUARDED_BY(mu_) = 1.0;
  // Destroyed first: its thread pulls the mixer.
  std::unique_ptr<AudioOutput> output_ GUARDED_BY(mu_);
};

}  // namespace radio
