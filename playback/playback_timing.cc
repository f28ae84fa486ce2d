#include "playback/playback_timing.h"

#include <chrono>
#include <cmath>

#include "playback/resampler.h"

namespace radio {

double round3(double x) { return std::round(x * 1000) / 1000; }

playbackTiming computePlaybackTiming(int64_t catalogSeconds, int64_t frames, int64_t fileRate,
                                     int64_t outputRate, bool resampled, Duration wall) {
  playbackTiming t;
  if (catalogSeconds > 0) t.CatalogMs = catalogSeconds * 1000;
  t.FileSampleRate = fileRate;
  t.SpeakerSampleRate = outputRate;
  t.Resampled = resampled;
  t.RatesDiffer = fileRate > 0 && outputRate > 0 && fileRate != outputRate;
  t.WallMs = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  if (fileRate > 0 && frames > 0) {
    // In 128-bit arithmetic: a day of frames times 10^9 passes 2^63.
    __int128 ns = static_cast<__int128>(frames) * 1000000000 / fileRate;
    t.DecodedMs = static_cast<int64_t>(ns / 1000000);
  }
  if (!resampled && fileRate > 0 && outputRate > 0) {
    t.PredictedSpeed = round3(static_cast<double>(outputRate) / static_cast<double>(fileRate));
  }
  int64_t reference = t.DecodedMs > 0 ? t.DecodedMs : t.CatalogMs;
  if (t.WallMs > 0 && reference > 0) {
    t.PlaybackSpeed = round3(static_cast<double>(reference) / static_cast<double>(t.WallMs));
  }
  return t;
}

nlohmann::json playbackTiming::fields() const {
  return {
      {"catalogMs", CatalogMs},
      {"decodedMs", DecodedMs},
      {"wallMs", WallMs},
      {"playbackSpeed", PlaybackSpeed},
      {"predictedSpeed", PredictedSpeed},
      {"fileSampleRate", FileSampleRate},
      {"speakerSampleRate", SpeakerSampleRate},
      {"resampled", Resampled},
      {"ratesDiffer", RatesDiffer},
  };
}

Result<std::pair<std::shared_ptr<SampleSource>, bool>> matchSpeakerRate(
    std::shared_ptr<SampleSource> stream, int fileRate, int outputRate) {
  if (!stream || fileRate == 0 || outputRate == 0 || fileRate == outputRate) {
    return std::pair{std::move(stream), false};
  }
  auto r = NewResampler(std::move(stream), fileRate, outputRate, kResampleQuality);
  if (!r) return Fail(r.error());
  return std::pair{std::move(*r), true};
}

}  // namespace radio
