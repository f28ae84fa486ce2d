#pragma once

// Listening to what really reached the sound server: the default sink's
// monitor recorded with parec, as raw 32-bit float stereo at 44.1 kHz.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
};

inline std::vector<heardTone> tonesHeard(const std::vector<Frame>& rec, const std::vector<double>& known) {
  std::vector<heardTone> out;
  size_t silence = 0;
  for (const auto& run : audiotest::toneRuns(rec, kRate, known)) {
    if (run.hz == 0) {
      silence += run.windows;
      continue;
    }
    if (out.empty() || out.back().hz != run.hz) out.push_back({run.hz, 0, out.empty() ? 0 : silence, 0});
    out.back().windows += run.windows;
    out.back().level = std::max(out.back().level, run.level());
    silence = 0;
  }
  return out;
}

}  // namespace radio::soundtest
