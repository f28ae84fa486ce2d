#pragma once

// Listening to what really reached the sound server: the default sink's
// monitor recorded with parec, as raw 32-bit float stereo at 44.1 kHz.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"
#include "playback/sample_source.h"
#include "testing/eventually.h"

extern char** environ;

namespace radio::soundtest {

using namespace std::chrono_literals;
constexpr int kRate = 44100;

// Records the default sink's monitor as raw 32-bit float stereo.
class recorder {
public:
  explicit recorder(std::string path) : path_(std::move(path)) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {"parec", "--device=@DEFAULT_MONITOR@", "--format=float32le",
                                     "--rate=44100", "--channels=2", "--latency-msec=20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ok_ = posix_spawnp(&pid_, "parec", &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~recorder() { stop(); }
  bool started() const { return ok_; }
  void stop() {
    if (!ok_ || pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::vector<Frame> frames() const {
    auto bytes = audiotest::readAll(path_);
    std::vector<Frame> out(bytes.size() / (2 * sizeof(float)));
    const auto* f = reinterpret_cast<const float*>(bytes.data());
    for (size_t i = 0; i < out.size(); ++i) out[i] = {f[2 * i], f[2 * i + 1]};
    return out;
  }

private:
  std::string path_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Where the recording is loud: first and one past the last frame of the
// 10 ms windows whose level passes `threshold`.
inline std::pair<size_t, size_t> loudSpan(const std::vector<Frame>& rec, double threshold = 0.1) {
  size_t w = kRate / 100, first = rec.size(), end = 0;
  for (size_t i = 0; i + w <= rec.size(); i += w) {
    if (audiotest::rms(std::span(rec).subspan(i, w)) > threshold) {
      first = std::min(first, i);
      end = i + w;
    }
  }
  return {first, end};
}

// One tone as heard: the runs of its pitch one after another, with the
// silence inside them (an underrun of a loaded machine splits a tone
// without losing any of it) and the silence before it.
struct heardTone {
  double hz = 0;
  size_t windows = 0;       // 50 ms windows of the tone
  size_t gapBefore = 0;     // windows of silence since the tone before
  double level = 0;         // the loudest of its runs' levels
  size_t first = 0;         // the 50 ms window it starts at
};

inline std::vector<heardTone> tonesHeard(const std::vector<Frame>& rec, const std::vector<double>& known) {
  std::vector<heardTone> out;
  size_t silence = 0;
  for (const auto& run : audiotest::toneRuns(rec, kRate, known)) {
    if (run.hz == 0) {
      silence += run.windows;
      continue;
    }
    if (out.empty() || out.back().hz != run.hz) out.push_back({run.hz, 0, out.empty() ? 0 : silence, 0, run.first});
    out.back().windows += run.windows;
    out.back().level = std::max(out.back().level, run.level());
    silence = 0;
  }
  return out;
}

// The amplitude of one frequency in a stretch of the left channel.
inline double toneLevel(std::span<const Frame> w, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const double ph = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += w[i][0] * std::cos(ph);
    im += w[i][0] * std::sin(ph);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(w.size());
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The first frame of the first 50 ms window where the tone is clearly
// heard, once `seconds` of recording follow it.
inline std::optional<size_t> heardFor(const std::vector<Frame>& f, double hz, double seconds) {
  const size_t w = kRate / 20;
  for (size_t i = 0; i + w <= f.size(); i += w) {
    if (toneLevel(std::span(f).subspan(i, w), hz) > 0.2) {
      if (f.size() > i + static_cast<size_t>(seconds * kRate)) return i;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The music's level around one announcement heard in a recording, in 50 ms
// windows from `from`: for a second before the fade down (400 ms = 8
// windows), under the announcement, and for a second once the 800 ms fade
// up is over. Medians of many windows, so that the odd gap of a loaded
// machine does not move them.
struct duckHeard {
  double before = 0, under = 0, restored = 0;
  std::string fault;  // why the recording cannot tell; empty when it can
};

inline duckHeard musicAroundAnnouncement(const std::vector<Frame>& f, size_t from, double musicHz, double clipHz) {
  const size_t w = kRate / 20;
  std::vector<double> music, clip;
  for (size_t i = from; i + w <= f.size(); i += w) {
    music.push_back(toneLevel(std::span(f).subspan(i, w), musicHz));
    clip.push_back(toneLevel(std::span(f).subspan(i, w), clipHz));
  }
  size_t first = clip.size(), last = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    if (clip[i] > 0.2) {
      first = std::min(first, i);
      last = i;
    }
  }
  duckHeard d;
  if (first >= last) d.fault = "the announcement was not heard";
  else if (first <= 30) d.fault = "too little music before the announcement";
  else if (music.size() <= last + 40) d.fault = "too little music after the announcement";
  if (!d.fault.empty()) return d;
  auto at = [&](size_t i) { return music.begin() + static_cast<std::ptrdiff_t>(i); };
  d.before = median({at(first - 30), at(first - 9)});
  d.under = median({at(first + 3), at(last - 2)});
  d.restored = median({at(last + 20), at(last + 40)});
  return d;
}

// The music heard at `level` of itself under the announcement and whole
// again after it.
inline void expectDuckedTo(const duckHeard& d, double level) {
  ASSERT_EQ(d.fault, "");
  EXPECT_GT(d.before, 0.1) << "no music before the announcement";
  EXPECT_NEAR(d.under / d.before, level, 0.06) << "music under the announcement";
  EXPECT_NEAR(d.restored / d.before, 1.0, 0.1) << "music after the announcement";
}

}  // namespace radio::soundtest
