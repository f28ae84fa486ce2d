#include "playback/sound_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "internal/base/log.h"

#include "playback/decoders.h"
#include "playback/notify_streamer.h"
#include "playback/playback_timing.h"

namespace radio {

namespace {
constexpr auto kDuckTick = std::chrono::milliseconds(20);
constexpr int64_t kOutputBufferNs = 50000000;  // 50 ms of frames per output buffer
// How long an open may take before the caller is told there is no output.
constexpr auto kOpenWait = std::chrono::seconds(5);
}  // namespace

SoundOutput::SoundOutput() : clock_(SteadyOutputClock()) {}

SoundOutput::~SoundOutput() {
  // The output thread pulls the mixer: stop it before anything else goes.
  std::lock_guard lock(mu_);
  output_.reset();
}

void SoundOutput::SetDevice(std::shared_ptr<AudioDevice> device) { device_ = std::move(device); }
void SoundOutput::SetClock(std::shared_ptr<OutputClock> clock) { clock_ = std::move(clock); }
void SoundOutput::SetTrace(RadioLog trace) { trace_ = std::move(trace); }

void SoundOutput::closeLostLocked() {
  if (!output_ || !output_->Lost()) return;
  // Its thread stopped pulling when it gave up, so this returns at once.
  output_.reset();
  mix_.reset();
}

std::optional<Error> SoundOutput::TakeLost(uint64_t generation) {
  std::lock_guard lock(mu_);
  // Closed and opened again since: the output of that generation was lost.
  if (generation_ != generation || !output_) return Error("audio output lost", ErrorCode::Unavailable);
  auto lost = output_->Lost();
  if (!lost) return std::nullopt;
  closeLostLocked();
  return lost->Wrap("audio output lost");
}

// An open that is still under way: the device's open and start run on a
// thread of their own, so that a sound server that stopped answering (not
// dead, so nothing fails) holds nobody for more than kOpenWait. Shared by
// that thread and SoundOutput; `mu` guards the rest, a leaf.
struct SoundOutput::pendingOpen {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rate = 0;
  // Waited for until then; a call after that finds it still open does not
  // wait again, so a player retrying on a silent server holds nobody.
  std::chrono::steady_clock::time_point waitUntil;
  Result<std::unique_ptr<AudioOutput>> out = Fail("not opened");
  std::shared_ptr<mixer> mix;
};

Result<SoundOutput::Opened> SoundOutput::Open(int rate) {
  std::lock_guard openLock(openMu_);
  {
    std::lock_guard lock(mu_);
    // An output whose device went away is closed here and opened afresh:
    // the device may be back (a restarted sound server).
    closeLostLocked();
    if (output_) return Opened{mix_, rate_, generation_, output_->LostToken()};
    if (!device_) return Fail(Error("open audio output: no audio device", ErrorCode::Unavailable));
    if (rate <= 0) return Failf("open audio output: bad sample rate {}", rate);
  }
  if (!opening_) {
    auto p = std::make_shared<pendingOpen>();
    p->rate = rate;
    p->waitUntil = std::chrono::steady_clock::now() + kOpenWait;
    int frames = static_cast<int>(int64_t{rate} * kOutputBufferNs / 1000000000);
    std::thread([p, device = device_, frames] {
      auto out = device->Open(p->rate, frames);
      auto m = newMixer();
      if (out) {
        if (auto r = (*out)->Start(m); !r) out = Wrap("start audio output", r.error());
      }
      {
        std::lock_guard lock(p->mu);
        p->out = std::move(out);
        p->mix = std::move(m);
        p->done = true;
      }
      p->cv.notify_all();
    }).detach();
    opening_ = std::move(p);
  }
  std::unique_lock pl(opening_->mu);
  if (!opening_->cv.wait_until(pl, opening_->waitUntil, [&] { return opening_->done; })) {
    pl.unlock();
    // Left to finish: once the server answers, the next call takes what it
    // opened.
    return Fail(noOutput(Error("open audio output: the sound system did not answer", ErrorCode::Unavailable)));
  }
  auto out = std::move(opening_->out);
  auto m = std::move(opening_->mix);
  int openedRate = opening_->rate;
  pl.unlock();
  opening_.reset();
  if (!out) return Fail(noOutput(out.error().Wrap("open audio output")));

  std::lock_guard lock(mu_);
  // Recorded only once the output runs, so a failed open is tried again.
  // An open started for another rate is taken as it is: callers convert to
  // the rate they are given.
  output_ = std::move(*out);
  ++generation_;
  rate_ = openedRate;
  mix_ = std::move(m);
  applyGainLocked();
  if (!lastOpenError_.empty()) {
    lastOpenError_.clear();
    if (trace_) trace_.Event("playback.output_open", {{"sampleRate", rate_}});
  }
  return Opened{mix_, rate_, generation_, output_->LostToken()};
}

Error SoundOutput::noOutput(Error e) {
  std::string text = e.Text();
  bool fresh;
  {
    std::lock_guard lock(mu_);
    fresh = text != lastOpenError_;
    lastOpenError_ = text;
  }
  // Said once, not at every item that fails for it.
  if (fresh) {
    Logf("audio", "no sound output: {}", text);
    if (trace_) trace_.Event("playback.no_output", {{"error", "no sound output: " + text}});
  }
  return e;
}

void SoundOutput::ClearRadio() {
  std::lock_guard lock(mu_);
  if (mix_) mix_->setRadio(nullptr);
}

void SoundOutput::applyGainLocked() {
  if (!mix_) return;
  mix_->setScale(muted_ ? kMinGain : std::max(master_, kMinGain));
  mix_->setDuck(duck_);
}

void SoundOutput::SetMaster(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  std::lock_guard lock(mu_);
  master_ = volume;
  applyGainLocked();
}

double SoundOutput::Master() {
  std::lock_guard lock(mu_);
  return master_;
}

int64_t SoundOutput::Volume() { return std::lround(Master() * 100); }

void SoundOutput::SetMuted(bool muted) {
  std::lock_guard lock(mu_);
  muted_ = muted;
  applyGainLocked();
}

bool SoundOutput::Muted() {
  std::lock_guard lock(mu_);
  return muted_;
}

double SoundOutput::Duck() {
  std::lock_guard lock(mu_);
  return duck_;
}

void SoundOutput::SetDuck(double factor) {
  std::lock_guard lock(mu_);
  duck_ = factor;
  applyGainLocked();
}

void SoundOutput::RampDuck(double target, int ms) {
  double start = Duck();
  int ticks = std::max(ms, 20) / 20;
  for (int i = 1; i <= ticks; ++i) {
    SetDuck(start + (target - start) * i / ticks);
    clock_->SleepUntil(clock_->Now() + kDuckTick, std::stop_token{});
  }
}

bool SoundOutput::IsOpen() {
  std::lock_guard lock(mu_);
  return output_ != nullptr;
}

int SoundOutput::Rate() {
  std::lock_guard lock(mu_);
  return rate_;
}

std::shared_ptr<mixer> SoundOutput::Mixer() {
  std::lock_guard lock(mu_);
  return mix_;
}

Result<> SoundOutput::PlayOverlay(const Context& ctx, std::vector<uint8_t> data) {
  bool wav = data.size() >= 4 && data[0] == 'R' && data[1] == 'I' && data[2] == 'F' && data[3] == 'F';
  return PlayDecoded(ctx, MemoryBytes(std::move(data)), wav);
}

Result<> SoundOutput::PlayDecoded(const Context& ctx, std::unique_ptr<ByteSource> reader, bool wav) {
  auto dec = wav ? NewWAVDecoder(std::move(reader)) : NewMP3Decoder(std::move(reader));
  if (!dec) return Fail(dec.error());
  // Shared with the chain: the decoder closes when the last holder lets go,
  // which is this call once the overlay slot no longer holds it.
  std::shared_ptr<Decoder> decoder = std::move(*dec);
  int fileRate = decoder->SampleRate();

  auto out = Open(fileRate);
  if (!out) return Fail(out.error());
  auto start = clock_->Now();

  auto matched = matchSpeakerRate(decoder, fileRate, out->rate);
  if (!matched) return Fail(matched.error());
  auto [src, resampled] = std::move(*matched);
  auto done = std::make_shared<doneSignal>();
  auto overlay = std::make_shared<notifyStreamer>(src, done);
  out->mix->setOverlay(overlay);

  // The wait also ends when the output is lost: no pull would ever end the
  // clip then.
  auto [waitCtx, stopWaiting] = WithCancel(ctx);
  std::stop_callback onLost(out->lost, [stop = stopWaiting] { stop(); });
  bool ended = done->Wait(waitCtx);
  // Emptied either way: once cut short, silent from the next buffer on (an
  // overlay that replaced this one meanwhile plays on); once ended, the pull
  // that ended it has emptied the slot, and this call then holds the chain
  // alone and closes it on return.
  out->mix->clearOverlay(overlay);
  std::optional<Error> failed = TakeLost(out->generation);
  // A clip cut by a read or decode error, or whose sound never reached the
  // device, did not play to its end.
  if (!failed && ended) failed = overlay->Err();
  if (!failed && !ended) failed = ctx.Done() ? ctx.Err() : Error("overlay cut short", ErrorCode::Canceled);
  logOverlayTiming(decoder->Length(), fileRate, out->rate, resampled, start, !failed);
  if (failed) return Fail(*failed);
  return {};
}

void SoundOutput::logOverlayTiming(int64_t frames, int fileRate, int outputRate, bool resampled,
                                   OutputClock::time_point start, bool ok) {
  if (!trace_) return;
  Duration wall = std::chrono::duration_cast<Duration>(clock_->Now() - start);
  nlohmann::json f =
      computePlaybackTiming(0, frames, fileRate, outputRate, resampled, wall).fields();
  f["ok"] = ok;
  trace_.Event("overlay.timing", f);
}

}  // namespace radio
