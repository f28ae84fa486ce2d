#include "playback/sound_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "playback/decoders.h"
#include "playback/notify_streamer.h"
#include "playback/playback_timing.h"

namespace radio {

namespace {
constexpr auto kDuckTick = std::chrono::milliseconds(20);
constexpr int64_t kOutputBufferNs = 50000000;  // 50 ms of frames per output buffer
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

Result<SoundOutput::Opened> SoundOutput::Open(int rate) {
  std::lock_guard lock(mu_);
  // An output whose device went away is closed here and opened afresh:
  // the device may be back (a restarted sound server).
  closeLostLocked();
  if (!output_) {
    if (!device_) return Fail(Error("open audio output: no audio device", ErrorCode::Unavailable));
    if (rate <= 0) return Failf("open audio output: bad sample rate {}", rate);
    int frames = static_cast<int>(int64_t{rate} * kOutputBufferNs / 1000000000);
    auto out = device_->Open(rate, frames);
    if (!out) return Wrap("open audio output", out.error());
    auto m = newMixer();
    if (auto r = (*out)->Start(m); !r) return Wrap("start audio output", r.error());
    // Recorded only once the output runs, so a failed open is tried again.
    output_ = std::move(*out);
    ++generation_;
    rate_ = rate;
    mix_ = std::move(m);
    applyGainLocked();
  }
  return Opened{mix_, rate_, generation_, output_->LostToken()};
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
