#include "playback/decoders.h"

#include <functional>

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"

namespace radio {
namespace {

using audiotest::Tone;

using audiotest::probeBytes;

using Opener = std::function<Result<std::unique_ptr<Decoder>>(std::unique_ptr<ByteSource>)>;

struct Format {
  const char* name;
  Opener open;
  std::function<std::vector<uint8_t>(int rate, const std::vector<Frame>&)> make;
  double lengthSlack;  // frames an encoder may add or drop
  double levelSlack;
};

const Format kFormats[] = {
    {"wav", NewWAVDecoder, [](int r, const auto& f) { return audiotest::wavBytes(r, 2, f); }, 0, 0.001},
    {"mp3", NewMP3Decoder, [](int r, const auto& f) { return audiotest::mp3Bytes(r, f); }, 1152, 0.02},
};

TEST(Decoders, RateLengthAndContent) {
  for (const Format& fmt : kFormats) {
    for (int rate : {22050, 44100}) {
      SCOPED_TRACE(::testing::Message() << fmt.name << " at " << rate);
      auto tone = audiotest::toneFrames(rate, {{440, 0.5, 0.5}, {1000, 0.5, 0.25}});
      bool closed = false;
      auto d = fmt.open(std::make_unique<probeBytes>(fmt.make(rate, tone), &closed));
      ASSERT_TRUE(d) << d.error().Text();
      EXPECT_EQ((*d)->SampleRate(), rate);
      EXPECT_NEAR(static_cast<double>((*d)->Length()), static_cast<double>(tone.size()), fmt.lengthSlack);
      auto out = audiotest::drain(**d);
      EXPECT_FALSE((*d)->Err());
      EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(tone.size()), fmt.lengthSlack);
      auto half = static_cast<size_t>(rate / 2);
      // Skip the edges, where an encoder's filters ring.
      auto first = std::span(out).subspan(half / 10, half * 8 / 10);
      auto second = std::span(out).subspan(half + half / 10, half * 8 / 10);
      EXPECT_NEAR(audiotest::frequency(first, rate), 440, 2);
      EXPECT_NEAR(audiotest::frequency(second, rate), 1000, 3);
      EXPECT_NEAR(audiotest::rms(first), 0.5 / std::sqrt(2.0), fmt.levelSlack);
      EXPECT_NEAR(audiotest::rms(second), 0.25 / std::sqrt(2.0), fmt.levelSlack);
      EXPECT_FALSE(closed);
      d->reset();
      EXPECT_TRUE(closed) << "destroying the decoder closes its input";
    }
  }
}

TEST(Decoders, MonoPlaysOnBothChannels) {
  // Spoken announcements often come as mono files at speech rates.
  auto tone = audiotest::toneFrames(24000, {{500, 0.5, 0.5}});
  struct Case {
    const char* name;
    Opener open;
    std::vector<uint8_t> data;
    double tolerance;
  } cases[] = {
      {"wav", NewWAVDecoder, audiotest::wavBytes(24000, 1, tone), 1e-4},
      {"mp3", NewMP3Decoder, audiotest::mp3Bytes(24000, tone, 1), 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    auto d = c.open(std::make_unique<probeBytes>(c.data, &closed));
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ((*d)->SampleRate(), 24000);
    auto out = audiotest::drain(**d);
    ASSERT_NEAR(static_cast<double>(out.size()), static_cast<double>(tone.size()), 1152);
    for (size_t i = 1000; i < std::min(out.size(), tone.size()) - 1000; i += 97) {
      EXPECT_NEAR(out[i][0], tone[i][0], c.tolerance) << "frame " << i;
      EXPECT_EQ(out[i][0], out[i][1]) << "frame " << i;
    }
  }
}

TEST(Decoders, InputThatDoesNotDecodeIsRefusedAndClosed) {
  std::string text = "this is a text file, not audio at all; ";
  std::vector<uint8_t> junk;
  for (int i = 0; i < 200; ++i) junk.insert(junk.end(), text.begin(), text.end());
  auto wav = audiotest::wavBytes(8000, 1, audiotest::toneFrames(8000, {{300, 0.1, 0.5}}));
  struct Case {
    const char* name;
    Opener open;
    std::vector<uint8_t> data;
  } cases[] = {
      {"mp3 of text", NewMP3Decoder, junk},
      {"mp3 of nothing", NewMP3Decoder, {}},
      {"mp3 of three bytes", NewMP3Decoder, {'R', 'I', 'F'}},
      {"wav of text", NewWAVDecoder, junk},
      {"wav of nothing", NewWAVDecoder, {}},
      {"wav cut inside its header", NewWAVDecoder, std::vector<uint8_t>(wav.begin(), wav.begin() + 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    auto d = c.open(std::make_unique<probeBytes>(c.data, &closed));
    ASSERT_FALSE(d);
    EXPECT_FALSE(d.error().Text().empty());
    EXPECT_TRUE(closed);
  }
}

// Wherever the failed read falls (libmpg123 takes some failed reads for the
// end of the data), the stream ends with the error, never as played out.
TEST(Decoders, ReadErrorMidStreamEndsItWithTheError) {
  for (const Format& fmt : kFormats) {
    for (int part : {2, 3}) {
      SCOPED_TRACE(::testing::Message() << fmt.name << ", failing from 1/" << part);
      auto data = fmt.make(44100, audiotest::toneFrames(44100, {{440, 3.0, 0.5}}));
      bool closed = false;
      auto d = fmt.open(std::make_unique<probeBytes>(data, &closed, static_cast<int64_t>(data.size() / part)));
      ASSERT_TRUE(d) << d.error().Text();
      auto out = audiotest::drain(**d);
      EXPECT_LT(out.size(), 44100u * 3);
      auto err = (*d)->Err();
      ASSERT_TRUE(err);
      EXPECT_NE(err->Text().find("authentication failed"), std::string::npos) << err->Text();
    }
  }
}

}  // namespace
}  // namespace radio
