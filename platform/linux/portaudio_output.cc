#include "platform/linux/portaudio_output.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/log.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

// Writes that keep failing for this long mean the device or the sound
// server has gone: the output gives up and the player opens a new one.
constexpr auto kGiveUpAfter = 1s;

// PortAudio's set-up calls are not thread-safe. Guards the state below.
std::mutex& paMutex() {
  static std::mutex m;
  return m;
}
bool paReady = false;    // Pa_Initialize has run
bool paRescan = false;   // the device list is stale: a device went away or none was found
int paOpenStreams = 0;   // re-initialising would close these under their outputs

// ALSA reports every device it probes and cannot open while PortAudio lists
// the devices: dozens of lines on a machine without those devices, none of
// them an error of ours.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// After start-up, the sound libraries' complaints (a sound server that
// went away makes ALSA write several per buffer) go to the process log, a
// few a minute at most.
void libraryLine(std::string_view source, std::string_view text) {
  static std::mutex mu;
  static std::chrono::steady_clock::time_point windowStart;
  static int inWindow = 0;
  static int dropped = 0;
  constexpr int kPerMinute = 5;
  auto now = std::chrono::steady_clock::now();
  int droppedBefore = 0;
  {
    std::lock_guard lock(mu);
    if (now - windowStart >= 1min) {
      windowStart = now;
      inWindow = 0;
      droppedBefore = std::exchange(dropped, 0);
    }
    if (++inWindow > kPerMinute) {
      ++dropped;
      return;
    }
  }
  if (droppedBefore > 0) Logf("audio", "{} more lines of the sound libraries left out", droppedBefore);
  Logf("audio", "{}: {}", source, text);
}

void alsaToLog(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  libraryLine("alsa", fmt::format("{}:{} {}: {}{}{}", file ? file : "", line, function ? function : "", text,
                                  err != 0 ? ": " : "", err != 0 ? snd_strerror(err) : ""));
}

// PortAudio lists JACK's devices too; without a JACK server, libjack says
// so on stderr at every look. Its messages go where ALSA's go, when the
// library is loaded (it is not ours to link).
void jackToLog(const char* text) { libraryLine("jack", text ? text : ""); }
void routeJackMessages() {
  using setter = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<setter>(::dlsym(RTLD_DEFAULT, name))) set(jackToLog);
  }
}

// With paMutex held. Looks for the devices afresh when the last look is
// stale and no stream depends on it: a sound server that started after the
// radio, or restarted, is only found by a new look.
Result<> initLocked() {
  if (paReady && paRescan && paOpenStreams == 0) {
    snd_lib_error_set_handler(quietAlsa);
    Pa_Terminate();
    snd_lib_error_set_handler(alsaToLog);
    paReady = false;
  }
  if (paReady) return {};
  routeJackMessages();
  snd_lib_error_set_handler(quietAlsa);
  PaError e = Pa_Initialize();
  snd_lib_error_set_handler(alsaToLog);
  if (e != paNoError) {
    paRescan = true;
    return Failf("portaudio init: {}", Pa_GetErrorText(e));
  }
  paReady = true;
  paRescan = false;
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
    --paOpenStreams;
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

  std::optional<Error> Lost() override {
    std::lock_guard lock(lostMu_);
    return lost_;
  }
  std::stop_token LostToken() override { return lostSrc_.get_token(); }

private:
  void run(std::stop_token stop, SampleSource& src) {
    std::vector<Frame> frames(static_cast<size_t>(frames_));
    std::vector<float> pcm(frames.size() * 2);
    auto period = std::chrono::nanoseconds(int64_t{1000000000} * frames_ / rate_);
    // A buffer that could not be written is written again rather than
    // replaced: the item does not run on while nothing is heard.
    bool pending = false;
    bool failing = false;
    std::chrono::steady_clock::time_point failingSince{};
    while (!stop.stop_requested()) {
      if (!pending) {
        Pulled p = src.Pull(frames);
        size_t n = std::min(p.frames, frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
          // Frames the source did not fill play as silence.
          pcm[2 * i] = i < n ? static_cast<float>(frames[i][0]) : 0.0f;
          pcm[2 * i + 1] = i < n ? static_cast<float>(frames[i][1]) : 0.0f;
        }
      }
      PaError e = Pa_WriteStream(stream_, pcm.data(), static_cast<unsigned long>(frames.size()));
      if (e == paNoError || e == paOutputUnderflowed) {
        if (failing) LogLine("audio", "output recovered");
        failing = false;
        pending = false;
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (!failing) {
        Logf("audio", "output write failed: {}", Pa_GetErrorText(e));
        failing = true;
        failingSince = now;
      }
      pending = true;
      if (now - failingSince >= kGiveUpAfter) {
        giveUp(Error(fmt::format("output write failed: {}", Pa_GetErrorText(e)), ErrorCode::Unavailable));
        return;
      }
      // A device that fails at once must not turn this into a busy loop.
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, period, [] { return false; });
    }
  }

  void giveUp(Error e) {
    Logf("audio", "output lost: {}", e);
    {
      std::lock_guard lock(paMutex());
      paRescan = true;
    }
    {
      std::lock_guard lock(lostMu_);
      lost_ = std::move(e);
    }
    lostSrc_.request_stop();
  }

  PaStream* stream_;
  int rate_;
  int frames_;
  bool started_ = false;
  std::mutex lostMu_;
  std::optional<Error> lost_;
  std::stop_source lostSrc_;
  std::jthread thread_;
};

class portAudioDevice : public AudioDevice {
public:
  Result<std::unique_ptr<AudioOutput>> Open(int rate, int frames) override {
    if (rate <= 0 || frames <= 0) return Failf("bad output format {} Hz, {} frames", rate, frames);
    std::lock_guard lock(paMutex());
    if (auto r = initLocked(); !r) return Fail(Error(r.error().Text(), ErrorCode::Unavailable));
    PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
    if (dev == paNoDevice) {
      paRescan = true;
      return Fail(Error("no default audio output device", ErrorCode::Unavailable));
    }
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
      paRescan = true;
      return Fail(Error(fmt::format("open audio device at {} Hz: {}", rate, Pa_GetErrorText(e)),
                        ErrorCode::Unavailable));
    }
    ++paOpenStreams;
    return std::make_unique<portAudioOutput>(s, rate, frames);
  }
};

}  // namespace

std::shared_ptr<AudioDevice> NewPortAudioDevice() { return std::make_shared<portAudioDevice>(); }

}  // namespace radio
