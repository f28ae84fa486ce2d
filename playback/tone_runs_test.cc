#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"

namespace radio {
namespace {

std::vector<double> tonesOf(const std::vector<audiotest::ToneRun>& runs) {
  std::vector<double> out;
  for (const auto& run : runs)
    if (run.hz != 0 && (out.empty() || out.back() != run.hz)) out.push_back(run.hz);
  return out;
}

// The sound tests read what the sink heard through these runs; a misread
// there fails a sound test that played well. Tones back to back fall on
// 50 ms windows at any offset, so a window may hold the end of one tone and
// the start of the next.
TEST(ToneRuns, AWindowSharedByTwoTonesIsNeitherNorAThird) {
  const int rate = 44100;
  auto tones = audiotest::toneFrames(rate, {{440, 0.4, 0.5}, {880, 0.4, 0.5}, {660, 0.4, 0.5}});
  for (size_t lead : {0, 500, 1000, 1100, 1300, 1800}) {
    SCOPED_TRACE(::testing::Message() << "silence before: " << lead << " frames");
    std::vector<Frame> rec(lead, Frame{0, 0});
    rec.insert(rec.end(), tones.begin(), tones.end());
    rec.resize(rec.size() + rate / 10, Frame{0, 0});
    auto runs = audiotest::toneRuns(rec, rate, {440, 880, 660});
    EXPECT_EQ(tonesOf(runs), (std::vector<double>{440, 880, 660}));
    for (const auto& run : runs) {
      if (run.hz != 0) {
        EXPECT_GE(run.windows, 7u) << run.hz;
      }
    }
  }
}

// An underrun of a loaded machine puts silence inside a tone: the tone is
// still itself on both sides of it, never read as a lower one.
TEST(ToneRuns, SilenceInsideATonePitchesNothingElse) {
  const int rate = 44100;
  auto rec = audiotest::toneFrames(rate, {{440, 0.4, 0.5}, {880, 0.4, 0.5}, {660, 0.4, 0.5}});
  // 12 ms of silence in the middle of a window of the 880 Hz tone.
  rec.insert(rec.begin() + 12 * (rate / 20) + 800, 550, Frame{0, 0});
  auto runs = audiotest::toneRuns(rec, rate, {440, 880, 660});
  EXPECT_EQ(tonesOf(runs), (std::vector<double>{440, 880, 660}));
}

// A lost or an extra tone still shows.
TEST(ToneRuns, ReadsTheTonesThatWerePlayed) {
  const int rate = 44100;
  auto rec = audiotest::toneFrames(rate, {{440, 0.4, 0.5}, {660, 0.4, 0.5}, {880, 0.4, 0.5}, {660, 0.4, 0.5}});
  EXPECT_EQ(tonesOf(audiotest::toneRuns(rec, rate, {440, 880, 660})), (std::vector<double>{440, 660, 880, 660}));
  auto two = audiotest::toneFrames(rate, {{440, 0.4, 0.5}, {660, 0.4, 0.5}});
  EXPECT_EQ(tonesOf(audiotest::toneRuns(two, rate, {440, 880, 660})), (std::vector<double>{440, 660}));
}

}  // namespace
}  // namespace radio
