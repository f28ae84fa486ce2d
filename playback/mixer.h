#pragma once

// What the audio output pulls: the radio item (ducked) plus at most one
// overlay, under the master gain, clamped to full scale. It never ends and
// never fails, so the output plays silence when both slots are empty.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "playback/sample_source.h"

namespace radio {

// Mute is -80 dB, not silence; no gain or duck factor goes below it.
inline constexpr double kMinGain = 1e-4;

inline double clampSample(double v) { return v > 1 ? 1 : v < -1 ? -1 : v; }

// Threads: the output thread calls Stream (Pull) only, one pull at a time;
// it takes only this mixer's lock, never waits for another task, allocates
// nothing and frees nothing of a replaced chain (a setter waits for the
// pull and drops the chain on its own task). Every other method is for the
// player's tasks and never runs on the output thread.
class mixer : public SampleSource {
public:
  mixer();
  void setScale(double x);
  void setDuck(double x);
  // Replacing a slot returns only once no pull is using the source it held,
  // so the caller may close that chain at once. Never call these on the
  // output thread.
  void setRadio(std::shared_ptr<SampleSource> src);
  void setOverlay(std::shared_ptr<SampleSource> src);
  // Empties the overlay slot only while it still holds `src`: a caller
  // whose overlay was replaced must not silence the one that replaced it.
  // Returns once no pull uses `src`.
  void clearOverlay(const std::shared_ptr<SampleSource>& src);

  // The pull, on the output thread.
  Pulled Stream(std::span<Frame> buffer);
  Pulled Pull(std::span<Frame> buffer) override { return Stream(buffer); }
  std::optional<Error> Err() override { return std::nullopt; }

  // For tests and the page: the slots as they are now.
  std::shared_ptr<SampleSource> radioSlot();
  std::shared_ptr<SampleSource> overlaySlot();

private:
  void waitUnusedLocked(std::unique_lock<std::mutex>& lock, const SampleSource* old);

  // Frames pulled from a source in one go; 50 ms at 48 kHz fit in one chunk.
  static constexpr size_t kScratchFrames = 4096;
  // Used by the output thread only, made once here.
  std::vector<Frame> scratch;

  std::mutex mu;
  std::shared_ptr<SampleSource> radio;
  std::shared_ptr<SampleSource> overlay;
  double scale = 1.0;
  double duck = 1.0;

  // The pull in flight and what it took from the slots; a setter that
  // replaces one of those waits for that pull to end.
  std::condition_variable pullDone;
  uint64_t pullGen = 0;
  bool pulling = false;
  const SampleSource* pullRadio = nullptr;
  const SampleSource* pullOverlay = nullptr;
};

std::shared_ptr<mixer> newMixer();

}  // namespace radio
