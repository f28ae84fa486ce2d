#include "playback/player.h"

namespace radio {

Player::Player() : Player("", nullptr, nullptr, RadioLog(), nullptr) {}

Player::Player(std::string url, std::shared_ptr<Catalog> catalog, std::shared_ptr<ProgramHub> hub, RadioLog trace,
               std::shared_ptr<RadioDB> db)
    : url_(std::move(url)),
      catalog_(std::move(catalog)),
      hub_(std::move(hub)),
      rdb_(std::move(db)),
      trace_(std::move(trace)),
      clock_(SteadyOutputClock()),
      state_(rdb_),
      playLog_(rdb_, trace_) {
  output_.SetClock(clock_);
  output_.SetTrace(trace_);
}

std::shared_ptr<Player> NewPlayer(std::string url, std::shared_ptr<Catalog> catalog,
                                  std::shared_ptr<ProgramHub> hub, RadioLog trace,
                                  std::shared_ptr<RadioDB> db) {
  return std::make_shared<Player>(std::move(url), std::move(catalog), std::move(hub), std::move(trace),
                                  std::move(db));
}

void Player::SetUpdate(std::shared_ptr<SelfUpdate> controller) { upd_ = std::move(controller); }
void Player::SetOnPlayLog(std::function<void()> hook) { playLog_.SetOnWrite(std::move(hook)); }
void Player::SetAudioDevice(std::shared_ptr<AudioDevice> device) { output_.SetDevice(std::move(device)); }

void Player::SetClock(std::shared_ptr<OutputClock> clock) {
  clock_ = clock;
  output_.SetClock(std::move(clock));
}

void Player::RampDuck(double target, int ms) { output_.RampDuck(target, ms); }

Result<> Player::PlayOverlay(const Context& ctx, std::vector<uint8_t> data) {
  return output_.PlayOverlay(ctx, std::move(data));
}

Result<> Player::PlayMP3(const Context& ctx, std::unique_ptr<ByteSource> reader) {
  return output_.PlayDecoded(ctx, std::move(reader), false);
}

Time Player::trustedStart(std::optional<OutputClock::time_point> at) {
  Time now = NowOf(hub_.get());
  if (!at) return now;
  return now.Add(-std::chrono::duration_cast<Duration>(clock_->Now() - *at));
}

void Player::enqueuePlay(const core::Decision& d, core::PlaybackOutcome outcome, Time playedAt) {
  if (!rdb_) return;
  playLog_.WriteItem(d, outcome, playedAt, output_.Volume(), state_.Current(), NowOf(hub_.get()));
}

void Player::enqueueOverlayLog(std::string_view kind, std::string_view source, std::string_view fileName,
                               std::string_view mediaID, std::string_view replayRef,
                               std::optional<OutputClock::time_point> startedAt, bool completed) {
  if (!rdb_) return;
  playLog_.WriteOverlay(kind, source, fileName, mediaID, replayRef, trustedStart(startedAt), completed,
                        output_.Volume());
}

}  // namespace radio
