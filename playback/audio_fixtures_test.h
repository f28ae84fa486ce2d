#pragma once

#include <algorithm>

// Audio fixtures made at test time: tones as frames, WAV bytes through
// libsndfile, MP3 bytes through lame; and the measures the tests read back.

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/byte_source.h"
#include "playback/sample_source.h"
#include "testing/tempdir.h"

namespace radio::audiotest {

struct Tone {
  double hz;
  double seconds;
  double amplitude;
};

inline std::vector<Frame> toneFrames(int rate, const std::vector<Tone>& tones) {
  std::vector<Frame> out;
  for (const Tone& t : tones) {
    auto n = static_cast<size_t>(std::lround(t.seconds * rate));
    for (size_t i = 0; i < n; ++i) {
      double v = t.amplitude * std::sin(2 * std::numbers::pi * t.hz * static_cast<double>(i) / rate);
      out.push_back({v, v});
    }
  }
  return out;
}

inline std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// 16-bit PCM WAV; `channels` 1 keeps the left channel.
inline std::string writeWav(const std::string& path, int rate, int channels,
                            const std::vector<Frame>& frames, int format = SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
  if (sf == nullptr) return path;
  std::vector<double> pcm;
  for (const Frame& f : frames) {
    pcm.push_back(f[0]);
    if (channels == 2) pcm.push_back(f[1]);
  }
  sf_writef_double(sf, pcm.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(sf);
  return path;
}

inline std::vector<uint8_t> wavBytes(int rate, int channels, const std::vector<Frame>& frames) {
  testing::TempDir dir;
  return readAll(writeWav(dir / "clip.wav", rate, channels, frames));
}

inline std::vector<uint8_t> mp3Bytes(int rate, const std::vector<Frame>& frames, int channels = 2) {
  testing::TempDir dir;
  writeWav(dir / "in.wav", rate, channels, frames);
  std::string cmd = "lame --quiet -b 128 '" + (dir / "in.wav") + "' '" + (dir / "out.mp3") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return readAll(dir / "out.mp3");
}

// Everything a source gives until it ends (bounded, so a source that never
// ends fails the test instead of hanging it).
inline std::vector<Frame> drain(SampleSource& src, size_t block = 1000, size_t limit = 10000000) {
  std::vector<Frame> out;
  std::vector<Frame> buf(block);
  while (out.size() < limit) {
    Pulled p = src.Pull(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(p.frames));
    if (!p.more) return out;
  }
  ADD_FAILURE() << "source did not end";
  return out;
}

// Frequency of the left channel from its upward zero crossings.
inline double frequency(std::span<const Frame> frames, int rate) {
  if (frames.size() < 2) return 0;
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i - 1][0] < 0 && frames[i][0] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

inline double rms(std::span<const Frame> frames) {
  if (frames.empty()) return 0;
  double sum = 0;
  for (const Frame& f : frames) sum += f[0] * f[0];
  return std::sqrt(sum / static_cast<double>(frames.size()));
}

// Power of the left channel at `hz` (Goertzel), on the scale of the mean
// square: a sine of amplitude a filling the window gives a*a/2.
inline double powerAt(std::span<const Frame> frames, int rate, double hz) {
  if (frames.empty()) return 0;
  double c = 2 * std::cos(2 * std::numbers::pi * hz / rate), s1 = 0, s2 = 0;
  for (const Frame& f : frames) {
    double s = f[0] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  auto n = static_cast<double>(frames.size());
  return 2 * (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

// A recording cut into 50 ms windows and read as runs of one known tone
// (hz) or of silence (hz 0). A window is a tone's when that tone carries at
// least half its power; windows at a tone's edge, shared with silence or
// with the next tone, carry none of them so and are skipped. (Counting zero
// crossings instead reads a window half 440 Hz, half 880 Hz as 660 Hz, an
// extra tone that was never played.) `level` is the median RMS of the run's
// windows, so a tone's fading edges do not pull it down.
struct ToneRun {
  double hz;
  size_t windows;
  std::vector<double> levels;
  size_t first = 0;  // the window the run starts at
  double level() const {
    if (levels.empty()) return 0;
    std::vector<double> v = levels;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
};

inline std::vector<ToneRun> toneRuns(const std::vector<Frame>& frames, int rate, const std::vector<double>& known,
                                     double silence = 0.05) {
  size_t window = static_cast<size_t>(rate) / 20;
  std::vector<ToneRun> runs;
  for (size_t at = 0; at + window <= frames.size(); at += window) {
    std::span<const Frame> w(frames.data() + at, window);
    double level = rms(w);
    double key = 0;
    if (level >= silence) {
      double best = 0;
      for (double t : known) {
        double p = powerAt(w, rate, t);
        if (p > best) best = p, key = t;
      }
      if (best < 0.5 * level * level) continue;
    }
    if (!runs.empty() && runs.back().hz == key) {
      ++runs.back().windows;
      runs.back().levels.push_back(level);
    } else {
      runs.push_back({key, 1, {level}, at / window});
    }
  }
  return runs;
}

// Memory bytes that record being closed and can fail the reads that touch
// one stretch, as a container with one damaged chunk does.
class probeBytes : public ByteSource {
public:
  probeBytes(std::vector<uint8_t> d, bool* closed, int64_t failFrom = -1)
      : d_(std::move(d)), closed_(closed), failFrom_(failFrom) {}
  ~probeBytes() override { (void)Close(); }
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) override {
    if (*closed_) return Fail("read after close");
    if (failFrom_ >= 0 && off < failFrom_ + 4096 && off + static_cast<int64_t>(buf.size()) > failFrom_) {
      return Fail("container chunk 3: authentication failed");
    }
    if (off >= Size()) return 0;
    size_t n = std::min(buf.size(), d_.size() - static_cast<size_t>(off));
    std::copy_n(d_.begin() + off, n, buf.begin());
    return n;
  }
  int64_t Size() override { return static_cast<int64_t>(d_.size()); }
  Result<> Close() override {
    *closed_ = true;
    return {};
  }

private:
  std::vector<uint8_t> d_;
  bool* closed_;
  int64_t failFrom_;
};

}  // namespace radio::audiotest
