#include "playback/player.h"

#include <algorithm>
#include <chrono>

#include "playback/decoders.h"
#include "playback/notify_streamer.h"
#include "playback/playback_timing.h"

namespace radio {

namespace {
constexpr auto kDuckTick = std::chrono::milliseconds(20);
constexpr int64_t kOutputBufferNs = 50000000;  // 50 ms of frames per output buffer
}  // namespace

Player::Player() : clock_(SteadyOutputClock()) {}

Player::~Player() {
  // The output thread pulls the mixer: stop it before anything else goes.
  output_.reset();
}

void Player::SetAudioDevice(std::shared_ptr<AudioDevice> device) { device_ = std::move(device); }
void Player::SetClock(std::shared_ptr<OutputClock> clock) { clock_ = std::move(clock); }
void Player::SetTrace(RadioLog trace) { trace_ = std::move(trace); }

void Player::closeLostOutputLocked() {
  if (!output_ || !output_->Lost()) return;
  // Its thread stopped pulling when it gave up, so this returns at once.
  output_.reset();
  mix.reset();
  inited = false;
}

std::optional<Error> Player::takeLostOutput(uint64_t generation) {
  std::lock_guard lock(mu);
  // Closed and opened again since: the output of that generation was lost.
  if (outputGen_ != generation || !output_) return Error("audio output lost", ErrorCode::Unavailable);
  auto lost = output_->Lost();
  if (!lost) return std::nullopt;
  closeLostOutputLocked();
  return lost->Wrap("audio output lost");
}

Result<> Player::ensureSpeakerLocked(int rate) {
  // An output whose device went away is closed here and opened afresh:
  // the device may be back (a restarted sound server).
  if (inited) closeLostOutputLocked();
  if (inited) return {};
  if (!device_) return Fail(Error("open audio output: no audio device", ErrorCode::Unavailable));
  if (rate <= 0) return Failf("open audio output: bad sample rate {}", rate);
  int frames = static_cast<int>(int64_t{rate} * kOutputBufferNs / 1000000000);
  auto out = device_->Open(rate, frames);
  if (!out) return Wrap("open audio output", out.error());
  auto m = newMixer();
  if (auto r = (*out)->Start(m); !r) return Wrap("start audio output", r.error());
  // Recorded only once the output runs, so a failed open is tried again.
  output_ = std::move(*out);
  ++outputGen_;
  sampleRate = rate;
  mix = std::move(m);
  applyGainLocked();
  inited = true;
  return {};
}

double Player::musicTargetLocked() const { return muted ? kMinGain : std::max(master, kMinGain); }

void Player::applyGainLocked() {
  if (!mix) return;
  mix->setScale(musicTargetLocked());
  mix->setDuck(duck);
}

void Player::RampDuck(double target, int ms) {
  double start = 0;
  {
    std::lock_guard lock(mu);
    start = duck;
  }
  int ticks = std::max(ms, 20) / 20;
  for (int i = 1; i <= ticks; ++i) {
    {
      std::lock_guard lock(mu);
      duck = start + (target - start) * i / ticks;
      applyGainLocked();
    }
    clock_->SleepUntil(clock_->Now() + kDuckTick, std::stop_token{});
  }
}

Result<> Player::PlayOverlay(const Context& ctx, std::vector<uint8_t> data) {
  bool wav = data.size() >= 4 && data[0] == 'R' && data[1] == 'I' && data[2] == 'F' && data[3] == 'F';
  return playDecoded(ctx, MemoryBytes(std::move(data)), wav);
}

Result<> Player::PlayMP3(const Context& ctx, std::unique_ptr<ByteSource> reader) {
  return playDecoded(ctx, std::move(reader), false);
}

Result<> Player::playDecoded(const Context& ctx, std::unique_ptr<ByteSource> reader, bool wav) {
  auto dec = wav ? NewWAVDecoder(std::move(reader)) : NewMP3Decoder(std::move(reader));
  if (!dec) return Fail(dec.error());
  // Shared with the chain: the decoder closes when the last holder lets go,
  // which is this call once the overlay slot no longer holds it.
  std::shared_ptr<Decoder> decoder = std::move(*dec);
  int fileRate = decoder->SampleRate();

  int outRate = 0;
  std::shared_ptr<mixer> m;
  uint64_t outGen = 0;
  std::stop_token lostToken;
  {
    std::lock_guard lock(mu);
    if (auto r = ensureSpeakerLocked(fileRate); !r) return r;
    outRate = sampleRate;
    m = mix;
    outGen = outputGen_;
    lostToken = output_->LostToken();
  }
  auto start = clock_->Now();

  auto matched = matchSpeakerRate(decoder, fileRate, outRate);
  if (!matched) return Fail(matched.error());
  auto [src, resampled] = std::move(*matched);
  auto done = std::make_shared<doneSignal>();
  auto overlay = std::make_shared<notifyStreamer>(src, done);
  m->setOverlay(overlay);

  // The wait also ends when the output is lost: no pull would ever end the
  // clip then.
  auto [waitCtx, stopWaiting] = WithCancel(ctx);
  std::stop_callback onLost(lostToken, [stop = stopWaiting] { stop(); });
  bool ended = done->Wait(waitCtx);
  // Emptied either way: once cut short, silent from the next buffer on (an
  // overlay that replaced this one meanwhile plays on); once ended, the pull
  // that ended it has emptied the slot, and this call then holds the chain
  // alone and closes it on return.
  m->clearOverlay(overlay);
  std::optional<Error> failed = takeLostOutput(outGen);
  // A clip cut by a read or decode error, or whose sound never reached the
  // device, did not play to its end.
  if (!failed && ended) failed = overlay->Err();
  if (!failed && !ended) failed = ctx.Done() ? ctx.Err() : Error("overlay cut short", ErrorCode::Canceled);
  logOverlayTiming(decoder->Length(), fileRate, outRate, resampled, start, !failed);
  if (failed) return Fail(*failed);
  return {};
}

void Player::logOverlayTiming(int64_t frames, int fileRate, int outputRate, bool resampled,
                              std::optional<OutputClock::time_point> start, bool ok) {
  if (!trace_) return;
  Duration wall{0};
  if (start) wall = std::chrono::duration_cast<Duration>(clock_->Now() - *start);
  nlohmann::json f =
      computePlaybackTiming(0, frames, fileRate, outputRate, resampled, wall).fields();
  f["ok"] = ok;
  trace_.Event("overlay.timing", f);
}

}  // namespace radio
