#include "playback/playback_timing.h"

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"

namespace radio {
namespace {

using std::chrono::milliseconds;

TEST(PlaybackTiming, Figures) {
  struct Case {
    const char* name;
    int64_t catalogSec, frames, fileRate, outRate;
    bool resampled;
    Duration wall;
    playbackTiming want;
  } cases[] = {
      {"three minutes on time-ish", 180, 7938000, 44100, 44100, false, milliseconds(180500),
       {180000, 180000, 180500, 0.997, 1.0, 44100, 44100, false, false}},
      {"unresampled on a faster output", 0, 44100, 44100, 48000, false, milliseconds(1000),
       {0, 1000, 1000, 1.0, 1.088, 44100, 48000, false, true}},
      {"resampled", 0, 22050, 22050, 44100, true, milliseconds(1000),
       {0, 1000, 1000, 1.0, 1.0, 22050, 44100, true, true}},
      {"no wall time, no speed", 10, 441000, 44100, 44100, false, Duration(0),
       {10000, 10000, 0, 0, 1.0, 44100, 44100, false, false}},
      {"unknown length falls back to the catalogue", 30, 0, 44100, 44100, false, milliseconds(15000),
       {30000, 0, 15000, 2.0, 1.0, 44100, 44100, false, false}},
      {"no rates", -5, 1000, 0, 0, false, milliseconds(999),
       {0, 0, 999, 0, 1.0, 0, 0, false, false}},
      {"wall truncated to whole ms", 0, 1, 1000, 1000, false, std::chrono::microseconds(1999),
       {0, 1, 1, 1.0, 1.0, 1000, 1000, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = computePlaybackTiming(c.catalogSec, c.frames, c.fileRate, c.outRate, c.resampled, c.wall);
    EXPECT_EQ(t.CatalogMs, c.want.CatalogMs);
    EXPECT_EQ(t.DecodedMs, c.want.DecodedMs);
    EXPECT_EQ(t.WallMs, c.want.WallMs);
    EXPECT_DOUBLE_EQ(t.PlaybackSpeed, c.want.PlaybackSpeed);
    EXPECT_DOUBLE_EQ(t.PredictedSpeed, c.want.PredictedSpeed);
    EXPECT_EQ(t.FileSampleRate, c.want.FileSampleRate);
    EXPECT_EQ(t.SpeakerSampleRate, c.want.SpeakerSampleRate);
    EXPECT_EQ(t.Resampled, c.want.Resampled);
    EXPECT_EQ(t.RatesDiffer, c.want.RatesDiffer);
  }
}

TEST(PlaybackTiming, FieldsUnderTheirKeys) {
  auto f = computePlaybackTiming(0, 22050, 22050, 44100, true, milliseconds(1010)).fields();
  EXPECT_EQ(f.dump(),
            R"({"catalogMs":0,"decodedMs":1000,"fileSampleRate":22050,"playbackSpeed":0.99,)"
            R"("predictedSpeed":1.0,"ratesDiffer":true,"resampled":true,"speakerSampleRate":44100,)"
            R"("wallMs":1010})");
}

TEST(PlaybackTiming, Round3IsHalfAwayFromZero) {
  EXPECT_DOUBLE_EQ(round3(1.0875), 1.088);
  EXPECT_DOUBLE_EQ(round3(-1.0875), -1.088);
  EXPECT_DOUBLE_EQ(round3(0.9994), 0.999);
}

TEST(MatchSpeakerRate, ConvertsOnlyWhenBothRatesKnownAndDifferent) {
  auto tone = audiotest::toneFrames(22050, {{1000, 0.5, 0.5}});
  struct Case {
    int fileRate, outRate;
    bool resampled;
    size_t frames;
  } cases[] = {{22050, 22050, false, 11025}, {0, 44100, false, 11025},
               {22050, 0, false, 11025},     {22050, 44100, true, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fileRate << " -> " << c.outRate);
    class vecSource : public SampleSource {
    public:
      explicit vecSource(std::vector<Frame> f) : f_(std::move(f)) {}
      Pulled Pull(std::span<Frame> b) override {
        size_t n = std::min(b.size(), f_.size() - pos_);
        std::copy_n(f_.begin() + static_cast<long>(pos_), n, b.begin());
        pos_ += n;
        return {n, pos_ < f_.size()};
      }
      std::optional<Error> Err() override { return std::nullopt; }
      std::vector<Frame> f_;
      size_t pos_ = 0;
    };
    auto src = std::make_shared<vecSource>(tone);
    auto r = matchSpeakerRate(src, c.fileRate, c.outRate);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, c.resampled);
    EXPECT_EQ(r->first == src, !c.resampled);
    auto out = audiotest::drain(*r->first);
    EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(c.frames), 2);
  }
  auto none = matchSpeakerRate(nullptr, 22050, 44100);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->second);
}

}  // namespace
}  // namespace radio
