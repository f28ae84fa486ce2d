#include "playback/mixer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace radio {
namespace {

// Gives `frames` frames of a constant value, then ends.
class constSource : public SampleSource {
public:
  constSource(double v, size_t frames) : v_(v), left_(frames) {}
  Pulled Pull(std::span<Frame> buf) override {
    size_t n = std::min(buf.size(), left_);
    for (size_t i = 0; i < n; ++i) buf[i] = {v_, -v_};
    left_ -= n;
    return {n, left_ > 0};
  }
  std::optional<Error> Err() override { return std::nullopt; }

private:
  double v_;
  size_t left_;
};

std::vector<Frame> pull(mixer& m, size_t n, Pulled* p = nullptr) {
  std::vector<Frame> buf(n, Frame{7, 7});
  Pulled got = m.Stream(buf);
  if (p) *p = got;
  return buf;
}

TEST(Mixer, EmptySlotsGiveSilenceAndNeverEnd) {
  auto m = newMixer();
  Pulled p;
  auto out = pull(*m, 64, &p);
  EXPECT_EQ(p.frames, 64u);
  EXPECT_TRUE(p.more);
  for (const Frame& f : out) EXPECT_EQ(f, (Frame{0, 0}));
  EXPECT_FALSE(m->Err());
}

TEST(Mixer, GainArithmetic) {
  struct Case {
    const char* name;
    double radio, overlay, scale, duck, want;
  } cases[] = {
      {"ducked radio plus overlay", 0.9, 0.8, 0.5, 0.2, 0.49},
      {"sum clamped at full scale", 0.9, 0.9, 1.0, 1.0, 1.0},
      {"overlay never ducked", 0.0, 0.5, 1.0, 0.1, 0.5},
      {"mute scale is -80 dB, not silence", 0.9, 0.0, 1e-4, 1.0, 0.9e-4},
      {"scale below the floor held at 1e-4", 0.5, 0.5, 0.0, 1.0, 1e-4},
      {"duck below the floor held at 1e-4", 1.0, 0.0, 1.0, -3.0, 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = newMixer();
    m->setScale(c.scale);
    m->setDuck(c.duck);
    m->setRadio(std::make_shared<constSource>(c.radio, 1000));
    m->setOverlay(std::make_shared<constSource>(c.overlay, 1000));
    auto out = pull(*m, 8);
    EXPECT_NEAR(out[3][0], c.want, 1e-12);
    EXPECT_NEAR(out[3][1], -c.want, 1e-12);  // right channel carries the negated value
  }
}

TEST(Mixer, OverlayEndingMidPullIsGoneFromTheNext) {
  auto m = newMixer();
  m->setRadio(std::make_shared<constSource>(0.25, 3));
  m->setOverlay(std::make_shared<constSource>(0.5, 5));
  auto out = pull(*m, 8);
  EXPECT_DOUBLE_EQ(out[2][0], 0.75);
  EXPECT_DOUBLE_EQ(out[4][0], 0.5);  // radio ran out, overlay still there
  EXPECT_DOUBLE_EQ(out[5][0], 0.0);  // both ran out: silence, not garbage
  EXPECT_EQ(m->overlaySlot(), nullptr);
  // The radio's end is for the player to act on: its slot stays set.
  EXPECT_NE(m->radioSlot(), nullptr);
}

// A source that counts the pulls running in it and notices a pull that
// comes after it was closed.
class trackedSource : public SampleSource {
public:
  Pulled Pull(std::span<Frame> buf) override {
    inPull.fetch_add(1);
    if (closed.load()) lateUse.fetch_add(1);
    for (Frame& f : buf) f = {0.1, 0.1};
    pulls.fetch_add(1);
    inPull.fetch_sub(1);
    return {buf.size(), true};
  }
  std::optional<Error> Err() override { return std::nullopt; }

  std::atomic<int> inPull{0};
  std::atomic<bool> closed{false};
  std::atomic<int> pulls{0};
  static inline std::atomic<int> lateUse{0};
};

// The output thread pulls a chain outside the mixer lock; emptying a slot
// must not return while that pull still runs in the chain, or whoever
// closes the chain next closes it under the output thread.
TEST(Mixer, EmptyingASlotWaitsForThePullUsingIt) {
  auto m = newMixer();
  std::jthread output([m](std::stop_token stop) {
    std::vector<Frame> buf(256);
    while (!stop.stop_requested()) m->Stream(buf);
  });
  trackedSource::lateUse = 0;
  for (int i = 0; i < 300; ++i) {
    auto radio = std::make_shared<trackedSource>();
    auto overlay = std::make_shared<trackedSource>();
    m->setRadio(radio);
    m->setOverlay(overlay);
    // Let the output thread get into them, bounded.
    for (int spin = 0; spin < 1000000 && (radio->pulls == 0 || overlay->pulls == 0); ++spin) {
      std::this_thread::yield();
    }
    m->setRadio(nullptr);
    m->setOverlay(nullptr);
    EXPECT_EQ(radio->inPull.load(), 0);
    EXPECT_EQ(overlay->inPull.load(), 0);
    EXPECT_EQ(radio.use_count(), 1);  // the caller now holds the chain alone
    EXPECT_EQ(overlay.use_count(), 1);
    radio->closed = true;
    overlay->closed = true;
  }
  output.request_stop();
  output.join();
  EXPECT_EQ(trackedSource::lateUse.load(), 0);
}

}  // namespace
}  // namespace radio
