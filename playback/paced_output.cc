#include "playback/paced_output.h"

#include <sndfile.h>

#include <functional>
#include <thread>
#include <vector>

namespace radio {
namespace {

using Sink = std::function<void(std::span<const Frame>)>;

class pacedOutput : public AudioOutput {
public:
  pacedOutput(std::shared_ptr<OutputClock> clock, int rate, int frames, Sink sink,
              std::function<void()> close)
      : clock_(std::move(clock)), rate_(rate), frames_(frames), sink_(std::move(sink)),
        close_(std::move(close)) {}

  ~pacedOutput() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (close_) close_();
  }

  Result<> Start(std::shared_ptr<SampleSource> src) override {
    if (thread_.joinable()) return Fail("output already started");
    auto period = std::chrono::nanoseconds(int64_t{1000000000} * frames_ / rate_);
    thread_ = std::jthread([this, src = std::move(src), period](std::stop_token stop) {
      std::vector<Frame> buf(static_cast<size_t>(frames_));
      auto next = clock_->Now();
      while (!stop.stop_requested()) {
        Pulled p = src->Pull(buf);
        if (sink_) sink_(std::span<const Frame>(buf).first(std::min(p.frames, buf.size())));
        next += period;
        if (!clock_->SleepUntil(next, stop)) break;
      }
    });
    return {};
  }

private:
  std::shared_ptr<OutputClock> clock_;
  int rate_;
  int frames_;
  Sink sink_;
  std::function<void()> close_;
  std::jthread thread_;
};

Result<> checkFormat(int rate, int frames) {
  if (rate <= 0 || frames <= 0) return Failf("open output: bad format {} Hz, {} frames", rate, frames);
  return {};
}

class nullDevice : public AudioDevice {
public:
  explicit nullDevice(std::shared_ptr<OutputClock> clock) : clock_(std::move(clock)) {}
  Result<std::unique_ptr<AudioOutput>> Open(int rate, int frames) override {
    if (auto r = checkFormat(rate, frames); !r) return Fail(r.error());
    return std::make_unique<pacedOutput>(clock_, rate, frames, nullptr, nullptr);
  }

private:
  std::shared_ptr<OutputClock> clock_;
};

class wavFileDevice : public AudioDevice {
public:
  wavFileDevice(std::string path, std::shared_ptr<OutputClock> clock)
      : path_(std::move(path)), clock_(std::move(clock)) {}
  Result<std::unique_ptr<AudioOutput>> Open(int rate, int frames) override {
    if (auto r = checkFormat(rate, frames); !r) return Fail(r.error());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) return Failf("open output {}: {}", path_, sf_strerror(nullptr));
    auto sink = [sf](std::span<const Frame> f) {
      if (f.empty()) return;
      sf_writef_double(sf, f.data()->data(), static_cast<sf_count_t>(f.size()));
    };
    return std::make_unique<pacedOutput>(clock_, rate, frames, sink, [sf] { sf_close(sf); });
  }

private:
  std::string path_;
  std::shared_ptr<OutputClock> clock_;
};

}  // namespace

std::shared_ptr<AudioDevice> NewNullDevice(std::shared_ptr<OutputClock> clock) {
  return std::make_shared<nullDevice>(std::move(clock));
}

std::shared_ptr<AudioDevice> NewWavFileDevice(std::string path, std::shared_ptr<OutputClock> clock) {
  return std::make_shared<wavFileDevice>(std::move(path), std::move(clock));
}

}  // namespace radio
