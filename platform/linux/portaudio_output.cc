#include "platform/linux/portaudio_output.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/log.h"

namespace radio {
namespace {

// PortAudio's set-up calls are not thread-safe; its library stays
// initialised for the rest of the process once an output was asked for.
std::mutex& paMutex() {
  static std::mutex m;
  return m;
}

// ALSA reports every device it probes and cannot open while PortAudio lists
// the devices: dozens of lines on a machine without those devices, none of
// them an error of ours.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

Result<> initLocked() {
  static bool ready = false;
  if (ready) return {};
  snd_lib_error_set_handler(quietAlsa);
  PaError e = Pa_Initialize();
  snd_lib_error_set_handler(nullptr);
  if (e != paNoError) return Failf("portaudio init: {}", Pa_GetErrorText(e));
  ready = true;
  return {};
}

class portAudioOutput : public AudioOutput {
public:
  portAudioOutput(PaStream* s, int rate, int frames) : stream_(s), rate_(rate), frames_(frames) {}

  ~portAudioOutput() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    std::lock_guard lock(paMutex());
    if (started_) Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  Result<> Start(std::shared_ptr<SampleSource> src) override {
    if (thread_.joinable()) return Fail("output already started");
    {
      std::lock_guard lock(paMutex());
      PaError e = Pa_StartStream(stream_);
      if (e != paNoError) return Failf("start output stream: {}", Pa_GetErrorText(e));
      started_ = true;
    }
    thread_ = std::jthread([this, src = std::move(src)](std::stop_token stop) { run(stop, *src); });
    return {};
  }

private:
  void run(std::stop_token stop, SampleSource& src) {
    std::vector<Frame> frames(static_cast<size_t>(frames_));
    std::vector<float> pcm(frames.size() * 2);
    auto period = std::chrono::nanoseconds(int64_t{1000000000} * frames_ / rate_);
    bool failing = false;
    while (!stop.stop_requested()) {
      Pulled p = src.Pull(frames);
      size_t n = std::min(p.frames, frames.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        // Frames the source did not fill play as silence.
        pcm[2 * i] = i < n ? static_cast<float>(frames[i][0]) : 0.0f;
        pcm[2 * i + 1] = i < n ? static_cast<float>(frames[i][1]) : 0.0f;
      }
      PaError e = Pa_WriteStream(stream_, pcm.data(), static_cast<unsigned long>(frames.size()));
      if (e == paNoError || e == paOutputUnderflowed) {
        if (failing) LogLine("audio", "output recovered");
        failing = false;
        continue;
      }
      // A device that fails at once must not turn this into a busy loop:
      // keep the pace of the buffers and say so once.
      if (!failing) Logf("audio", "output write failed: {}", Pa_GetErrorText(e));
      failing = true;
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, period, [] { return false; });
    }
  }

  PaStream* stream_;
  int rate_;
  int frames_;
  bool started_ = false;
  std::jthread thread_;
};

class portAudioDevice : public AudioDevice {
public:
  Result<std::unique_ptr<AudioOutput>> Open(int rate, int frames) override {
    if (rate <= 0 || frames <= 0) return Failf("bad output format {} Hz, {} frames", rate, frames);
    std::lock_guard lock(paMutex());
    if (auto r = initLocked(); !r) return Fail(Error(r.error().Text(), ErrorCode::Unavailable));
    PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
    if (dev == paNoDevice) return Fail(Error("no default audio output device", ErrorCode::Unavailable));
    const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
    PaStreamParameters out{};
    out.device = dev;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
    PaStream* s = nullptr;
    PaError e = Pa_OpenStream(&s, nullptr, &out, rate, static_cast<unsigned long>(frames),
                              paNoFlag, nullptr, nullptr);
    if (e != paNoError) {
      return Fail(Error(fmt::format("open audio device at {} Hz: {}", rate, Pa_GetErrorText(e)),
                        ErrorCode::Unavailable));
    }
    return std::make_unique<portAudioOutput>(s, rate, frames);
  }
};

}  // namespace

std::shared_ptr<AudioDevice> NewPortAudioDevice() { return std::make_shared<portAudioDevice>(); }

}  // namespace radio
