#include "platform/linux/portaudio_output.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/log.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

// Writes that keep failing for this long mean the device or the sound
// server has gone: the output gives up and the player opens a new one.
constexpr auto kGiveUpAfter = 1s;
// A device that takes no samples for this long (a sound server that was
// stopped, not killed) is given up the same way.
constexpr auto kStalledAfter = 5s;
// The device is written a period at a time, made of as many of the
// caller's buffers as fill about this long; the source is still pulled one
// buffer at a time. Each period wakes the writer and the sound server's
// client thread, which is most of what the output costs while music plays
// (with 50 ms periods, over a hundred wake-ups a second, about half that
// with 100 ms). A longer period is heard: what is pulled plays about two
// periods later, and right after the output opens a burst of two periods
// and the server's buffer is pulled at once, so the first item seems to
// end early and the pause after it is heard longer (with 100 ms periods,
// by more than 400 ms). Hence one buffer per period.
constexpr auto kDevicePeriod = 50ms;

// How many of the caller's buffers of `frames` make one period at `rate`.
int buffersPerPeriod(int rate, int frames) {
  const int64_t periodFrames = int64_t{rate} * kDevicePeriod / 1s;
  return static_cast<int>(std::max<int64_t>(1, (periodFrames + frames / 2) / frames));
}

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
// went away makes ALSA write several per buffer) go to the process log,
// whose repeat filter keeps a run of them to a few lines.
void libraryLine(std::string_view source, std::string_view text) { Logf("audio", "{}: {}", source, text); }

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

// PortAudio prints its own complaints ("Expression ... failed in ...") to
// stderr and offers no hook for them in the library as shipped: around its
// set-up calls stderr is captured and what it printed goes to the process
// log, whose repeat filter keeps it short.
//
// With paMutex held. Looks for the devices afresh when the last look is
// stale and no stream depends on it: a sound server that started after the
// radio, or restarted, is only found by a new look.
Result<> initLocked() {
  if (paReady && paRescan && paOpenStreams == 0) {
    StderrCapture quiet("audio: portaudio");
    snd_lib_error_set_handler(quietAlsa);
    Pa_Terminate();
    snd_lib_error_set_handler(alsaToLog);
    paReady = false;
  }
  if (paReady) return {};
  routeJackMessages();
  PaError e;
  {
    StderrCapture quiet("audio: portaudio");
    snd_lib_error_set_handler(quietAlsa);
    e = Pa_Initialize();
    snd_lib_error_set_handler(alsaToLog);
  }
  if (e != paNoError) {
    paRescan = true;
    return Failf("portaudio init: {}", Pa_GetErrorText(e));
  }
  paReady = true;
  paRescan = false;
  return {};
}

// What an output's threads share; it outlives the output object when a
// stuck device keeps its writer waiting (see ~portAudioOutput).
struct outputState {
  PaStream* stream = nullptr;
  int rate = 0;
  int frames = 0;   // one pull of the source
  int buffers = 1;  // pulls per period written to the device
  bool started = false;  // set before the threads start, read after they end

  std::mutex mu;  // guards the fields below; a leaf
  std::condition_variable_any cv;
  std::optional<Error> lost;
  bool writerDone = false;
  std::chrono::steady_clock::time_point lastWrite;  // the last write that returned

  std::stop_source lostSrc;

  ~outputState() {
    std::lock_guard lock(paMutex());
    if (started) Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    --paOpenStreams;
  }

  void giveUp(Error e) {
    {
      std::lock_guard lock(mu);
      if (lost) return;
      Logf("audio", "output lost: {}", e);
      lost = std::move(e);
    }
    {
      std::lock_guard lock(paMutex());
      paRescan = true;
    }
    lostSrc.request_stop();
    cv.notify_all();
  }
};

// Threads: the writer pulls the source and writes to the device; the
// watchdog notices a device that takes no samples (a sound server that is
// stopped, not dead, leaves the write waiting for ever) and gives the
// output up, so the player and the announcer stop waiting on it.
class portAudioOutput : public AudioOutput {
public:
  explicit portAudioOutput(std::shared_ptr<outputState> st) : st_(std::move(st)) {}

  ~portAudioOutput() override {
    if (!writer_.joinable()) return;
    watchdog_.request_stop();
    writer_.request_stop();
    if (watchdog_.joinable()) watchdog_.join();
    bool done;
    {
      std::unique_lock lock(st_->mu);
      done = st_->cv.wait_for(lock, kCloseWait, [&] { return st_->writerDone; });
    }
    if (done) {
      writer_.join();
      return;  // the state closes the stream as it goes
    }
    // The writer waits inside the device: it is left to finish on a thread
    // of its own, which then closes the stream, so nobody here waits on a
    // stopped sound server.
    Logf("audio", "output closed with its writer still waiting on the device");
    std::thread([writer = std::move(writer_), st = st_]() mutable { writer.join(); }).detach();
  }

  Result<> Start(std::shared_ptr<SampleSource> src) override {
    if (writer_.joinable()) return Fail("output already started");
    {
      std::lock_guard lock(paMutex());
      StderrCapture quiet("audio: portaudio");
      PaError e = Pa_StartStream(st_->stream);
      if (e != paNoError) return Failf("start output stream: {}", Pa_GetErrorText(e));
      st_->started = true;
    }
    st_->lastWrite = std::chrono::steady_clock::now();
    writer_ = std::jthread([st = st_, src = std::move(src)](std::stop_token stop) { run(stop, *st, *src); });
    watchdog_ = std::jthread([st = st_](std::stop_token stop) { watch(stop, *st); });
    return {};
  }

  std::optional<Error> Lost() override {
    std::lock_guard lock(st_->mu);
    return st_->lost;
  }
  std::stop_token LostToken() override { return st_->lostSrc.get_token(); }

private:
  static constexpr auto kCloseWait = 1s;

  // Sleeps until the time the device would have stalled by if it took
  // nothing after the last write it saw, then looks again: a device that
  // plays wakes it about once in kStalledAfter, not several times a second.
  static void watch(std::stop_token stop, outputState& st) {
    std::unique_lock lock(st.mu);
    while (!stop.stop_requested() && !st.lost && !st.writerDone) {
      const auto stalledAt = st.lastWrite + kStalledAfter;
      if (std::chrono::steady_clock::now() >= stalledAt) {
        lock.unlock();
        st.giveUp(Error(fmt::format("the device took no samples for {} s", kStalledAfter.count()),
                        ErrorCode::Unavailable));
        return;
      }
      st.cv.wait_until(lock, stop, stalledAt, [] { return false; });
    }
  }

  static void run(std::stop_token stop, outputState& st, SampleSource& src) {
    struct markDone {
      outputState& st;
      ~markDone() {
        {
          std::lock_guard lock(st.mu);
          st.writerDone = true;
        }
        st.cv.notify_all();
      }
    } done{st};
    std::vector<Frame> frames(static_cast<size_t>(st.frames));
    const size_t periodFrames = frames.size() * static_cast<size_t>(st.buffers);
    std::vector<float> pcm(periodFrames * 2);
    auto period = std::chrono::nanoseconds(int64_t{1000000000} * static_cast<int64_t>(periodFrames) / st.rate);
    // A buffer that could not be written is written again rather than
    // replaced: the item does not run on while nothing is heard.
    bool pending = false;
    bool failing = false;
    std::chrono::steady_clock::time_point failingSince{};
    while (!stop.stop_requested() && !st.lostSrc.stop_requested()) {
      if (!pending) {
        for (size_t at = 0; at < periodFrames; at += frames.size()) {
          Pulled p = src.Pull(frames);
          size_t n = std::min(p.frames, frames.size());
          float* out = pcm.data() + 2 * at;
          for (size_t i = 0; i < frames.size(); ++i) {
            // Frames the source did not fill play as silence.
            out[2 * i] = i < n ? static_cast<float>(frames[i][0]) : 0.0f;
            out[2 * i + 1] = i < n ? static_cast<float>(frames[i][1]) : 0.0f;
          }
        }
      }
      PaError e = Pa_WriteStream(st.stream, pcm.data(), static_cast<unsigned long>(periodFrames));
      auto now = std::chrono::steady_clock::now();
      if (e == paNoError || e == paOutputUnderflowed) {
        if (failing) LogLine("audio", "output recovered");
        failing = false;
        pending = false;
        std::lock_guard lock(st.mu);
        st.lastWrite = now;
        continue;
      }
      if (!failing) {
        Logf("audio", "output write failed: {}", Pa_GetErrorText(e));
        failing = true;
        failingSince = now;
      }
      pending = true;
      if (now - failingSince >= kGiveUpAfter) {
        st.giveUp(Error(fmt::format("output write failed: {}", Pa_GetErrorText(e)), ErrorCode::Unavailable));
        return;
      }
      // A device that fails at once must not turn this into a busy loop.
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, period, [] { return false; });
    }
  }

  std::shared_ptr<outputState> st_;
  std::jthread writer_;
  std::jthread watchdog_;
};

class portAudioDevice : public AudioDevice {
public:
  // Probing every ALSA plugin and JACK takes a few hundred milliseconds,
  // which the first item would otherwise wait for.
  void Prepare() override {
    std::lock_guard lock(paMutex());
    (void)initLocked();
  }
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
    const int buffers = buffersPerPeriod(rate, frames);
    PaStream* s = nullptr;
    PaError e;
    {
      StderrCapture quiet("audio: portaudio");
      e = Pa_OpenStream(&s, nullptr, &out, rate, static_cast<unsigned long>(frames) * static_cast<unsigned long>(buffers),
                        paNoFlag, nullptr, nullptr);
    }
    if (e != paNoError) {
      paRescan = true;
      return Fail(Error(fmt::format("open audio device at {} Hz: {}", rate, Pa_GetErrorText(e)),
                        ErrorCode::Unavailable));
    }
    ++paOpenStreams;
    auto st = std::make_shared<outputState>();
    st->stream = s;
    st->rate = rate;
    st->frames = frames;
    st->buffers = buffers;
    return std::make_unique<portAudioOutput>(std::move(st));
  }
};

}  // namespace

std::shared_ptr<AudioDevice> NewPortAudioDevice() { return std::make_shared<portAudioDevice>(); }

}  // namespace radio
