#include "playback/meter.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"

namespace radio {
namespace {

std::array<double, kMeterBars> barsAt(double v) {
  std::array<double, kMeterBars> b;
  b.fill(v);
  return b;
}

TEST(UpdateBars, RiseAtOnceDecayOtherwise) {
  struct Case {
    const char* name;
    double old, amplitude, want;
  } cases[] = {
      // A constant frame v has an RMS of v, so the level is 10 × v.
      {"higher level taken", 0.5, 0.06, 0.6},
      {"slightly lower level still decays", 0.5, 0.045, 0.39},
      {"silence decays", 0.5, 0.0, 0.39},
      {"level capped at 1", 0.2, 0.5, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> frames(240, Frame{c.amplitude, c.amplitude});
    auto bars = barsAt(c.old);
    updateBars(frames, bars);
    for (double b : bars) EXPECT_NEAR(b, c.want, 1e-9);
  }
}

TEST(UpdateBars, SineLevel) {
  for (auto [amp, want] : {std::pair{0.05, 10 * 0.05 / std::numbers::sqrt2}, {0.15, 1.0}, {0.9, 1.0}}) {
    auto frames = audiotest::toneFrames(44100, {{441, 0.1, amp}});  // whole periods per chunk
    auto bars = barsAt(0);
    updateBars(std::span(frames).first(2400), bars);
    for (double b : bars) EXPECT_NEAR(b, want, 0.01) << "amplitude " << amp;
  }
}

TEST(UpdateBars, ChunksAndTheFramesPastThem) {
  // 2,205 frames: chunks of 91, the last 21 frames looked at by no bar.
  std::vector<Frame> frames(2205, Frame{0, 0});
  for (size_t i = 2184; i < 2205; ++i) frames[i] = {1, 1};
  frames[90] = {1, 1};  // last frame of bar 0
  auto bars = barsAt(0);
  updateBars(frames, bars);
  EXPECT_GT(bars[0], 0.9);
  for (size_t i = 1; i < kMeterBars; ++i) EXPECT_EQ(bars[i], 0.0) << "bar " << i;

  // Fewer frames than bars: one frame each, bars past the frames decay.
  auto few = barsAt(0.5);
  std::vector<Frame> five(5, Frame{1, 1});
  updateBars(five, few);
  EXPECT_EQ(few[4], 1.0);
  EXPECT_NEAR(few[5], 0.39, 1e-12);

  auto untouched = barsAt(0.5);
  updateBars({}, untouched);
  EXPECT_EQ(untouched, barsAt(0.5));
}

class listSource : public SampleSource {
public:
  listSource(std::vector<Frame> f, std::optional<Error> err) : f_(std::move(f)), err_(std::move(err)) {}
  Pulled Pull(std::span<Frame> buf) override {
    size_t n = std::min(buf.size(), f_.size() - pos_);
    std::copy_n(f_.begin() + static_cast<long>(pos_), n, buf.begin());
    pos_ += n;
    return {n, pos_ < f_.size()};
  }
  std::optional<Error> Err() override { return pos_ < f_.size() ? std::nullopt : err_; }

private:
  std::vector<Frame> f_;
  size_t pos_ = 0;
  std::optional<Error> err_;
};

TEST(Meter, CountsPlayedFramesAndSignalsTheEndOnce) {
  auto src = std::make_shared<listSource>(std::vector<Frame>(2500, Frame{0.05, 0.05}),
                                          Error("mp3 decode: broken frame"));
  auto m = newMeter(src);
  EXPECT_EQ(playedSamples(m), 0);
  std::vector<Frame> buf(1000);
  EXPECT_TRUE(m->Pull(buf).more);
  EXPECT_FALSE(m->done->Closed());
  EXPECT_FALSE(m->err());
  EXPECT_EQ(m->playedSamples(), 1000);
  EXPECT_NEAR(m->snapshot()[0], 0.5, 1e-9);
  m->Pull(buf);
  Pulled last = m->Pull(buf);
  EXPECT_EQ(last.frames, 500u);
  EXPECT_FALSE(last.more);
  EXPECT_TRUE(m->done->Closed());
  EXPECT_FALSE(m->Pull(buf).more);  // pulled again after the end: still fine
  EXPECT_EQ(m->playedSamples(), 2500);
  ASSERT_TRUE(m->err());
  EXPECT_EQ(m->err()->Text(), "mp3 decode: broken frame");
  EXPECT_EQ(playedSamples(nullptr), 0);
}

}  // namespace
}  // namespace radio
