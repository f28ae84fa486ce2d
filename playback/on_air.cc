#include "playback/on_air.h"

namespace radio {

OnAir::OnAir(SoundOutput& output, SchedulingState& state)
    : output_(output), state_(state), clock_(SteadyOutputClock()) {}

void OnAir::Play() {
  {
    std::lock_guard lock(mu_);
    if (wanted_) return;
    wanted_ = true;
    sessionStart_ = clock_->Now();
    elapsedFrozen_ = Duration{0};
    status_ = "connecting";
  }
  wake_.Signal();
}

void OnAir::Stop() {
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lock(mu_);
    wanted_ = false;
    if (sessionStart_) {
      elapsedFrozen_ = std::chrono::duration_cast<Duration>(clock_->Now() - *sessionStart_);
      sessionStart_.reset();
    }
    status_ = "stopped";
    itemMeter_.reset();
    output_.ClearRadio();
    cancel = std::move(sessionCancel_);
    sessionCancel_.reset();
  }
  if (cancel) (*cancel)();
}

void OnAir::Drop() {
  std::lock_guard lock(mu_);
  active_.reset();
  state_.Drop();
}

bool OnAir::TryBusy() {
  std::lock_guard lock(mu_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void OnAir::SetBusy(bool busy) {
  std::lock_guard lock(mu_);
  busy_ = busy;
}

std::string OnAir::Status() {
  std::lock_guard lock(mu_);
  return status_;
}

bool OnAir::Wanted() {
  std::lock_guard lock(mu_);
  return wanted_;
}

bool OnAir::IsPlaying() {
  std::lock_guard lock(mu_);
  return wanted_ && status_ == "live";
}

bool OnAir::Loading() {
  std::lock_guard lock(mu_);
  return wanted_ && status_ != "live";
}

bool OnAir::Busy() {
  std::lock_guard lock(mu_);
  return busy_;
}

int64_t OnAir::ElapsedSeconds() {
  Duration on{0};
  {
    std::lock_guard lock(mu_);
    on = sessionStart_ ? std::chrono::duration_cast<Duration>(clock_->Now() - *sessionStart_) : elapsedFrozen_;
  }
  if (on.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(on).count();
}

std::vector<double> OnAir::Levels() {
  std::shared_ptr<meter> m;
  {
    std::lock_guard lock(mu_);
    m = itemMeter_;
  }
  if (!m) return std::vector<double>(kMeterBars, 0.0);
  auto bars = m->snapshot();
  return {bars.begin(), bars.end()};
}

std::string OnAir::StreamURL() {
  std::lock_guard lock(mu_);
  return track_.empty() ? "cache://encrypted" : track_;
}

std::pair<std::shared_ptr<const core::Decision>, std::string> OnAir::Item() {
  std::lock_guard lock(mu_);
  return {active_, track_};
}

OnAir::Live OnAir::Now() {
  std::lock_guard lock(mu_);
  Live l;
  l.item = active_;
  if (started_) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - *started_).count();
    if (ms > 0) l.positionMs = ms;
    l.decodedMs = decodedMs_;
  }
  l.playing = wanted_ && status_ == "live";
  return l;
}

void OnAir::SetStatus(std::string_view text) {
  std::lock_guard lock(mu_);
  if (wanted_ || text == "stopped") status_ = std::string(text);
}

void OnAir::BeginSession(CancelFunc cancel) {
  std::lock_guard lock(mu_);
  sessionCancel_ = cancel;
  // Switched off between the task's check and here: nothing may start.
  if (!wanted_) cancel();
}

void OnAir::ClearTrack() {
  std::lock_guard lock(mu_);
  track_.clear();
}

bool OnAir::Adopt(uint64_t generation, core::Decision item, std::string track) {
  std::lock_guard lock(mu_);
  if (state_.Generation() != generation) return false;
  track_ = std::move(track);
  active_ = std::make_shared<const core::Decision>(std::move(item));
  activeGen_ = generation;
  // Until it starts, the item has played nothing: the last item's start
  // would show the new one far along.
  started_.reset();
  decodedMs_ = 0;
  return true;
}

Result<> OnAir::PutOnAir(const Context& c, std::shared_ptr<meter> m, const std::function<Result<>()>& put) {
  std::lock_guard lock(mu_);
  // Switched off or cancelled since the choice: Stop has already emptied
  // the radio slot, so the item must not go in now, not even for a buffer.
  if (!wanted_ || c.Done()) return Fail(c.Done() ? c.Err() : Error("playback switched off", ErrorCode::Canceled));
  auto r = put();
  if (r) itemMeter_ = std::move(m);
  return r;
}

std::pair<std::shared_ptr<const core::Decision>, uint64_t> OnAir::MarkStarted(int64_t decodedMs) {
  std::lock_guard lock(mu_);
  if (active_) {
    started_ = clock_->Now();
    decodedMs_ = decodedMs;
  }
  return {active_, activeGen_};
}

std::pair<std::shared_ptr<const core::Decision>, uint64_t> OnAir::Active() {
  std::lock_guard lock(mu_);
  return {active_, activeGen_};
}

OnAir::Taken OnAir::TakeActive() {
  std::lock_guard lock(mu_);
  Taken t{std::move(active_), activeGen_, started_};
  active_.reset();
  started_.reset();
  decodedMs_ = 0;
  return t;
}

void OnAir::ClearItem() {
  std::lock_guard lock(mu_);
  output_.ClearRadio();
  itemMeter_.reset();
}

}  // namespace radio
