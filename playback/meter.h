#pragma once

// The level meter under the radio item: counts the frames the item has
// played (at the file's own rate) and keeps the 24 level bars of the page.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "playback/done_signal.h"
#include "playback/sample_source.h"

namespace radio {

inline constexpr size_t kMeterBars = 24;

// Updates the bars from one pulled block: each bar takes the level of its
// chunk when that is higher, else decays to 0.78 of its old value.
void updateBars(std::span<const Frame> frames, std::span<double> bars);

class meter : public SampleSource {
public:
  explicit meter(std::shared_ptr<SampleSource> src)
      : src(std::move(src)), done(std::make_shared<doneSignal>()) {}

  Pulled Pull(std::span<Frame> buffer) override;
  // The source's error when it has one (kept), else the one kept before.
  std::optional<Error> Err() override { return err(); }
  std::optional<Error> err();
  int64_t playedSamples();
  std::array<double, kMeterBars> snapshot();

  std::shared_ptr<SampleSource> src;
  std::mutex mu;  // guards bars and played
  std::array<double, kMeterBars> bars{};
  std::shared_ptr<doneSignal> done;
  std::once_flag once;
  // Not guarded: only the player task asks, after the item's end signal.
  std::optional<Error> e;
  int64_t played = 0;
};

std::shared_ptr<meter> newMeter(std::shared_ptr<SampleSource> src);
// 0 for a missing meter.
int64_t playedSamples(const std::shared_ptr<meter>& m);

}  // namespace radio
