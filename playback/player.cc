#include "playback/player.h"

namespace radio {

Player::Player() : Player("", nullptr, nullptr, RadioLog(), nullptr) {}

Player::Player(std::string url, std::shared_ptr<Catalog> catalog, std::shared_ptr<ProgramHub> hub, RadioLog trace,
               std::shared_ptr<RadioDB> db)
    : url_(std::move(url)),
      rdb_(db),
      hub_(hub),
      clock_(SteadyOutputClock()),
      state_(db),
      playLog_(db, trace),
      air_(output_, state_),
      task_({air_, output_, state_, playLog_, std::move(catalog), std::move(hub), std::move(db), trace}) {
  output_.SetTrace(std::move(trace));
  SetClock(clock_);
}

std::shared_ptr<Player> NewPlayer(std::string url, std::shared_ptr<Catalog> catalog,
                                  std::shared_ptr<ProgramHub> hub, RadioLog trace,
                                  std::shared_ptr<RadioDB> db) {
  return std::make_shared<Player>(std::move(url), std::move(catalog), std::move(hub), std::move(trace),
                                  std::move(db));
}

void Player::SetUpdate(std::shared_ptr<SelfUpdate> controller) { task_.SetUpdate(std::move(controller)); }
void Player::SetOnPlayLog(std::function<void()> hook) { playLog_.SetOnWrite(std::move(hook)); }
void Player::SetAudioDevice(std::shared_ptr<AudioDevice> device) { output_.SetDevice(std::move(device)); }

void Player::SetClock(std::shared_ptr<OutputClock> clock) {
  clock_ = clock;
  output_.SetClock(clock);
  air_.SetClock(clock);
  task_.SetClock(std::move(clock));
}

void Player::Run(const Context& ctx) { task_.Run(ctx); }

void Player::RampDuck(double target, int ms) { output_.RampDuck(target, ms); }

Result<> Player::PlayOverlay(const Context& ctx, std::vector<uint8_t> data) {
  return output_.PlayOverlay(ctx, std::move(data));
}

Result<> Player::PlayMP3(const Context& ctx, std::unique_ptr<ByteSource> reader) {
  return output_.PlayDecoded(ctx, std::move(reader), false);
}

void Player::enqueueOverlayLog(std::string_view kind, std::string_view source, std::string_view fileName,
                               std::string_view mediaID, std::string_view replayRef,
                               std::optional<OutputClock::time_point> startedAt, bool completed) {
  if (!rdb_) return;
  playLog_.WriteOverlay(kind, source, fileName, mediaID, replayRef, trustedStart(hub_.get(), *clock_, startedAt),
                        completed, output_.Volume());
}

void Player::Play() { air_.Play(); }
void Player::Stop() { air_.Stop(); }

void Player::DropBoundProgram() {
  air_.Stop();
  air_.Drop();
  state_.AwaitSave();
}

void Player::SetMaster(double volume) { output_.SetMaster(volume); }
void Player::SetMuted(bool muted) { output_.SetMuted(muted); }
bool Player::TryBusy() { return air_.TryBusy(); }
void Player::SetBusy(bool busy) { air_.SetBusy(busy); }

}  // namespace radio
