#include "playback/sound_output.h"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"
#include "playback/decoders.h"
#include "playback/paced_output.h"
#include "playback/player_rig_test.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using audiotest::Tone;

// The session trace in a folder of its own, read back from session.jsonl.
struct traceLog {
  testing::TempDir dir;
  RadioLog log = [this] {
    auto r = NewRadioLog(dir.Path(), "TEST-UID");
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : RadioLog();
  }();
  nlohmann::json last(std::string_view name) {
    std::ifstream in(log.Dir() + "/session.jsonl");
    nlohmann::json found = nullptr;
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == name) found = j;
    }
    return found;
  }
};

using playertest::flakyDevice;

class SoundOutputTest : public ::testing::Test {
protected:
  void SetUp() override { use(NewNullDevice(clock)); }
  void use(std::shared_ptr<AudioDevice> real) {
    device = std::make_shared<flakyDevice>(std::move(real));
    sound = std::make_unique<SoundOutput>();
    sound->SetDevice(device);
    sound->SetClock(clock);
    sound->SetTrace(trace.log);
  }
  // Runs f on another task while the output moves one buffer per advance of
  // the clock, so wall times count whole output buffers.
  Result<> paced(std::function<Result<>()> f) {
    auto fut = std::async(std::launch::async, std::move(f));
    auto bound = std::chrono::steady_clock::now() + 60s;
    while (fut.wait_for(0s) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > bound) {
        ADD_FAILURE() << "overlay did not finish";
        break;
      }
      // The clock moves only while an overlay is in the mixer: setting up
      // and waking up take no time of the clip.
      std::shared_ptr<mixer> m = sound->Mixer();
      if (m && m->overlaySlot()) {
        clock->AdvanceWhenSleeping(50ms, 20ms);
      } else {
        std::this_thread::yield();
      }
    }
    return fut.get();
  }
  Result<> overlay(std::vector<uint8_t> data, Context ctx = Context::Background()) {
    return paced([&, data = std::move(data)]() mutable { return sound->PlayOverlay(ctx, std::move(data)); });
  }

  // Waits (bounded) until the output is open and an overlay is in the mixer.
  bool eventuallyOverlay(std::shared_ptr<mixer>& m) {
    auto bound = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < bound) {
      m = sound->Mixer();
      if (m && m->overlaySlot()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  std::shared_ptr<ManualOutputClock> clock = std::make_shared<ManualOutputClock>();
  std::shared_ptr<flakyDevice> device;
  traceLog trace;
  std::unique_ptr<SoundOutput> sound;
};

TEST_F(SoundOutputTest, FirstOverlayOpensTheOutputAtItsRateAndLaterOnesAreConverted) {
  auto clip = audiotest::wavBytes(22050, 1, audiotest::toneFrames(22050, {{500, 0.5, 0.3}}));
  ASSERT_TRUE(overlay(clip));
  EXPECT_EQ(device->opens, 1);
  EXPECT_EQ(device->lastRate, 22050);
  EXPECT_EQ(device->lastFrames, 1102);  // 50 ms of frames
  EXPECT_TRUE(sound->IsOpen());
  EXPECT_EQ(sound->Rate(), 22050);
  auto t = trace.last("overlay.timing");
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["ok"], true);
  EXPECT_EQ(t["decodedMs"], 500);
  EXPECT_EQ(t["catalogMs"], 0);
  EXPECT_EQ(t["resampled"], false);
  EXPECT_EQ(t["ratesDiffer"], false);
  EXPECT_GE(t["wallMs"].get<int>(), 450);
  EXPECT_LE(t["wallMs"].get<int>(), 600);

  auto mp3 = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{500, 0.3, 0.3}}));
  ASSERT_TRUE(paced([&] { return sound->PlayDecoded(Context::Background(), MemoryBytes(mp3), false); }));
  EXPECT_EQ(device->opens, 1) << "the output is opened once";
  t = trace.last("overlay.timing");
  EXPECT_EQ(t["fileSampleRate"], 44100);
  EXPECT_EQ(t["speakerSampleRate"], 22050);
  EXPECT_EQ(t["resampled"], true);
  EXPECT_EQ(t["ratesDiffer"], true);
  EXPECT_EQ(t["predictedSpeed"], 1.0);
}

TEST_F(SoundOutputTest, SlowerClipIsConvertedToTheRightLengthAndSpeed) {
  testing::TempDir dir;
  use(NewWavFileDevice(dir / "out.wav", clock));
  sound->SetMaster(1.0);
  // A short silent clip opens the output at 44,100 Hz.
  ASSERT_TRUE(overlay(audiotest::wavBytes(44100, 2, std::vector<Frame>(441))));
  ASSERT_TRUE(overlay(audiotest::wavBytes(22050, 2, audiotest::toneFrames(22050, {{1000, 1.0, 0.5}}))));
  auto t = trace.last("overlay.timing");
  EXPECT_EQ(t["decodedMs"], 1000);
  EXPECT_EQ(t["resampled"], true);
  EXPECT_GE(t["playbackSpeed"].get<double>(), 0.9);
  EXPECT_LE(t["playbackSpeed"].get<double>(), 1.0);
  sound.reset();  // closes the output and completes the file

  auto bytes = OpenFileBytes(dir / "out.wav");
  ASSERT_TRUE(bytes);
  auto dec = NewWAVDecoder(std::move(*bytes));
  ASSERT_TRUE(dec);
  EXPECT_EQ((*dec)->SampleRate(), 44100);
  auto out = audiotest::drain(**dec);
  size_t first = out.size(), last = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::abs(out[i][0]) > 0.01) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);
  auto tone = std::span(out).subspan(first, last - first + 1);
  EXPECT_NEAR(static_cast<double>(tone.size()), 44100, 50);
  EXPECT_NEAR(audiotest::frequency(tone, 44100), 1000, 2);
  EXPECT_NEAR(audiotest::rms(tone.subspan(2000, 40000)), 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(SoundOutputTest, CancelledOverlayLeavesTheMixerAtOnce) {
  auto clip = audiotest::wavBytes(44100, 2, audiotest::toneFrames(44100, {{440, 5.0, 0.5}}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto fut = std::async(std::launch::async, [&, ctx = ctx] { return sound->PlayOverlay(ctx, clip); });
  for (int i = 0; i < 4; ++i) clock->AdvanceWhenSleeping(50ms, 5s);
  cancel();
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorCode::Canceled));
  EXPECT_EQ(sound->Mixer()->overlaySlot(), nullptr);
  auto t = trace.last("overlay.timing");
  EXPECT_EQ(t["ok"], false);
  EXPECT_EQ(t["decodedMs"], 5000) << "the whole clip's length, also when cut short";
  EXPECT_LT(t["wallMs"].get<int>(), 1000);
}

TEST_F(SoundOutputTest, CancellingAReplacedOverlayLeavesItsReplacementPlaying) {
  auto longClip = audiotest::wavBytes(44100, 2, audiotest::toneFrames(44100, {{440, 5.0, 0.5}}));
  auto [ctxA, cancelA] = WithCancel(Context::Background());
  auto first = std::async(std::launch::async, [&, ctx = ctxA] { return sound->PlayOverlay(ctx, longClip); });
  clock->AdvanceWhenSleeping(50ms, 5s);
  std::shared_ptr<mixer> m;
  ASSERT_TRUE(eventuallyOverlay(m));
  auto firstOverlay = m->overlaySlot();

  auto [ctxB, cancelB] = WithCancel(Context::Background());
  auto second = std::async(std::launch::async, [&, ctx = ctxB] { return sound->PlayOverlay(ctx, longClip); });
  while (m->overlaySlot() == firstOverlay) std::this_thread::yield();
  auto secondOverlay = m->overlaySlot();
  cancelA();
  EXPECT_FALSE(first.get());
  EXPECT_EQ(m->overlaySlot(), secondOverlay);
  cancelB();
  EXPECT_FALSE(second.get());
  EXPECT_EQ(m->overlaySlot(), nullptr);
}

TEST_F(SoundOutputTest, ClipThatDoesNotDecodeNeverTouchesTheOutput) {
  for (auto data : {std::vector<uint8_t>{'R', 'I', 'F'}, std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 1},
                    std::vector<uint8_t>(5000, 0x55)}) {
    auto r = sound->PlayOverlay(Context::Background(), data);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find(data.size() == 6 ? "wav decode" : "mp3 decode"), std::string::npos)
        << r.error().Text();
  }
  EXPECT_EQ(device->opens, 0);
  EXPECT_EQ(trace.last("overlay.timing"), nullptr);
}

TEST_F(SoundOutputTest, OutputThatCannotOpenIsTriedAgainNextTime) {
  auto clip = audiotest::wavBytes(48000, 2, audiotest::toneFrames(48000, {{440, 0.1, 0.5}}));
  device->broken = true;
  auto r = sound->PlayOverlay(Context::Background(), clip);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("Device unavailable"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(r.error().Is(ErrorCode::Unavailable));
  EXPECT_FALSE(sound->IsOpen());
  EXPECT_EQ(sound->Mixer(), nullptr);
  device->broken = false;
  ASSERT_TRUE(overlay(clip));
  EXPECT_EQ(device->opens, 2);
  EXPECT_EQ(sound->Rate(), 48000);
}

// Gives the same value on both channels for ever.
class steadySource : public SampleSource {
public:
  explicit steadySource(double v) : v_(v) {}
  Pulled Pull(std::span<Frame> b) override {
    for (Frame& f : b) f = {v_, v_};
    return {b.size(), true};
  }
  std::optional<Error> Err() override { return std::nullopt; }

private:
  double v_;
};

TEST_F(SoundOutputTest, GainRulesReachTheMixer) {
  auto opened = sound->Open(44100);
  ASSERT_TRUE(opened);
  std::shared_ptr<mixer> m = opened->mix;
  m->setRadio(std::make_shared<steadySource>(0.5));
  m->setOverlay(std::make_shared<steadySource>(0.25));
  struct Case {
    const char* name;
    double master;
    bool muted;
    double duck, want;
  } cases[] = {
      {"initial master", 0.85, false, 1.0, 0.75 * 0.85},
      {"muted at 0.85 is -80 dB", 0.85, true, 1.0, 0.75 * 1e-4},
      {"master 0 is the floor", 0.0, false, 1.0, 0.75 * 1e-4},
      {"ducked radio, full overlay", 1.0, false, 0.2, 0.5 * 0.2 + 0.25},
      {"duck 0 held at the floor", 1.0, false, 0.0, 0.5 * 1e-4 + 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sound->SetMaster(c.master);
    sound->SetMuted(c.muted);
    sound->SetDuck(c.duck);
    std::vector<Frame> buf(16);
    m->Stream(buf);
    EXPECT_NEAR(buf[7][0], c.want, 1e-12);
  }
}

// Sleeps take no time; each one records the duck factor set before it.
class rampClock : public OutputClock {
public:
  explicit rampClock(SoundOutput* s) : s_(s) {}
  time_point Now() override { return now_; }
  bool SleepUntil(time_point t, std::stop_token) override {
    ticks.push_back(s_->Duck());
    sleeps.push_back(t - now_);
    now_ = t;
    return true;
  }
  std::vector<double> ticks;
  std::vector<std::chrono::nanoseconds> sleeps;

private:
  SoundOutput* s_;
  time_point now_{};
};

TEST_F(SoundOutputTest, RampDuckTicks) {
  struct Case {
    double from, target;
    int ms;
    std::vector<double> want;
  } cases[] = {
      {1.0, 0.2, 400, {0.96, 0.92, 0.88, 0.84, 0.8, 0.76, 0.72, 0.68, 0.64, 0.6,
                       0.56, 0.52, 0.48, 0.44, 0.4, 0.36, 0.32, 0.28, 0.24, 0.2}},
      {0.2, 1.0, 0, {1.0}},
      {1.0, 1.0, 10, {1.0}},
      {1.0, 0.3, 45, {0.65, 0.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.target << " in " << c.ms << " ms");
    auto clk = std::make_shared<rampClock>(sound.get());
    sound->SetClock(clk);
    sound->SetDuck(c.from);
    sound->RampDuck(c.target, c.ms);
    ASSERT_EQ(clk->ticks.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(clk->ticks[i], c.want[i], 1e-12);
    for (auto s : clk->sleeps) EXPECT_EQ(s, 20ms);
  }
}

// A clip whose reads fail after its first second ends early: it did not
// play to its end and must not be reported as if it had.
TEST_F(SoundOutputTest, OverlayCutByAReadErrorFails) {
  auto mp3 = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{440, 3.0, 0.5}}));
  bool closed = false;
  auto bytes = std::make_unique<audiotest::probeBytes>(mp3, &closed, static_cast<int64_t>(mp3.size() / 3));
  auto r = paced([&] { return sound->PlayDecoded(Context::Background(), std::move(bytes), false); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("authentication failed"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(closed);
  EXPECT_EQ(trace.last("overlay.timing")["ok"], false);
}

// The device going away under an overlay ends it with the loss at once
// (no pull would ever end it); the next overlay opens the output afresh.
TEST_F(SoundOutputTest, LostOutputEndsTheOverlayAndTheNextOpensItAgain) {
  auto clip = audiotest::wavBytes(44100, 2, audiotest::toneFrames(44100, {{440, 2.0, 0.5}}));
  auto fut = std::async(std::launch::async, [&] { return sound->PlayOverlay(Context::Background(), clip); });
  std::shared_ptr<mixer> m;
  ASSERT_TRUE(eventuallyOverlay(m));
  device->Lose();
  ASSERT_EQ(fut.wait_for(30s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorCode::Unavailable)) << r.error().Text();
  EXPECT_NE(r.error().Text().find("audio output lost"), std::string::npos) << r.error().Text();
  ASSERT_TRUE(overlay(audiotest::wavBytes(44100, 2, audiotest::toneFrames(44100, {{440, 0.1, 0.5}}))));
  EXPECT_EQ(device->opens, 2);
}

}  // namespace
}  // namespace radio
