#pragma once

// The timing figures of one played item or overlay, traced when it ends.

#include <cstdint>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "playback/sample_source.h"

namespace radio {

struct playbackTiming {
  int64_t CatalogMs = 0;
  int64_t DecodedMs = 0;
  int64_t WallMs = 0;
  double PlaybackSpeed = 0;
  double PredictedSpeed = 1.0;
  int64_t FileSampleRate = 0;
  int64_t SpeakerSampleRate = 0;
  bool Resampled = false;
  bool RatesDiffer = false;

  // The nine figures as trace fields, under their fixed keys.
  nlohmann::json fields() const;
};

// x × 1000 rounded half away from zero, then ÷ 1000.
double round3(double x);

playbackTiming computePlaybackTiming(int64_t catalogSeconds, int64_t frames, int64_t fileRate,
                                     int64_t outputRate, bool resampled, Duration wall);

// The stream as the output must get it: converted from the file's rate to
// the output's when both are known and differ (then `second` is true),
// otherwise the stream itself.
Result<std::pair<std::shared_ptr<SampleSource>, bool>> matchSpeakerRate(
    std::shared_ptr<SampleSource> stream, int fileRate, int outputRate);

}  // namespace radio
