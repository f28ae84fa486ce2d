#include "playback/meter.h"

#include <algorithm>
#include <cmath>

namespace radio {

void updateBars(std::span<const Frame> frames, std::span<double> bars) {
  if (frames.empty() || bars.empty()) return;
  size_t chunk = std::max<size_t>(frames.size() / bars.size(), 1);
  for (size_t i = 0; i < bars.size(); ++i) {
    size_t from = i * chunk;
    if (from >= frames.size()) {
      bars[i] *= 0.78;
      continue;
    }
    size_t to = std::min(from + chunk, frames.size());
    double sum = 0;
    for (size_t k = from; k < to; ++k) {
      double mono = (frames[k][0] + frames[k][1]) * 0.5;
      sum += mono * mono;
    }
    double level = std::min(1.0, 10.0 * std::sqrt(sum / static_cast<double>(to - from)));
    // Decay even when the new level is only a little lower: the bars fall
    // smoothly instead of sticking at a slowly sinking level.
    bars[i] = level > bars[i] ? level : bars[i] * 0.78;
  }
}

Pulled meter::Pull(std::span<Frame> buffer) {
  Pulled p = src->Pull(buffer);
  if (p.frames > 0) {
    std::lock_guard lock(mu);
    played += static_cast<int64_t>(p.frames);
    updateBars(buffer.first(p.frames), bars);
  }
  if (!p.more) std::call_once(once, [this] { done->Close(); });
  return p;
}

std::optional<Error> meter::err() {
  if (auto se = src->Err()) {
    e = se;
    return se;
  }
  return e;
}

int64_t meter::playedSamples() {
  std::lock_guard lock(mu);
  return played;
}

std::array<double, kMeterBars> meter::snapshot() {
  std::lock_guard lock(mu);
  return bars;
}

std::shared_ptr<meter> newMeter(std::shared_ptr<SampleSource> src) {
  return std::make_shared<meter>(std::move(src));
}

int64_t playedSamples(const std::shared_ptr<meter>& m) { return m ? m->playedSamples() : 0; }

}  // namespace radio
