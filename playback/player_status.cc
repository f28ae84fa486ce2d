#include <cmath>

#include <fmt/format.h>

#include "core/exacttime.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "playback/player.h"

namespace radio {

namespace {

int64_t catalogMs(const core::MediaSchedule& m) { return m.DurationSec > 0 ? m.DurationSec * 1000 : 0; }

}  // namespace

std::string playClass(std::string_view kind, std::string_view source, const std::vector<std::string>& tags) {
  if (kind == "call" || kind == "chamada") return "Chamada";
  if (kind == "deskapp") {
    std::string s = UpperASCII(TrimSpace(source));
    if (s == "OFERTA") return "Oferta";
    if (s == "CHAMADA") return "Chamada";
    if (s == "AVISO") return "Aviso";
    return "Spot";
  }
  if (!core::IsCommercial(kind) && !core::IsEvent(kind)) return "Música";
  for (const auto& tag : tags) {
    std::string_view t = TrimSpace(tag);
    if (EqualFold(t, "As_Oferta")) return "Oferta";
    if (EqualFold(t, "As_Aviso")) return "Aviso";
  }
  return "Spot";
}

std::string formatElapsed(int64_t s) {
  if (s < 0) s = 0;
  int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, sec);
  return fmt::format("{}:{:02}", m, sec);
}

std::string Player::Status() {
  std::lock_guard lock(mu_);
  return status_;
}
bool Player::Wanted() {
  std::lock_guard lock(mu_);
  return wanted_;
}
bool Player::IsPlaying() {
  std::lock_guard lock(mu_);
  return wanted_ && status_ == "live";
}
bool Player::Loading() {
  std::lock_guard lock(mu_);
  return wanted_ && status_ != "live";
}
bool Player::Muted() { return output_.Muted(); }
double Player::Master() { return output_.Master(); }
double Player::DuckFactor() { return output_.Duck(); }
bool Player::Busy() {
  std::lock_guard lock(mu_);
  return busy_;
}

void Player::SetMaster(double volume) { output_.SetMaster(volume); }
void Player::SetMuted(bool m) { output_.SetMuted(m); }

bool Player::TryBusy() {
  std::lock_guard lock(mu_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void Player::SetBusy(bool b) {
  std::lock_guard lock(mu_);
  busy_ = b;
}

std::vector<double> Player::Levels() {
  std::shared_ptr<meter> m;
  {
    std::lock_guard lock(mu_);
    m = itemMeter_;
  }
  if (!m) return std::vector<double>(kMeterBars, 0.0);
  auto bars = m->snapshot();
  return {bars.begin(), bars.end()};
}

int64_t Player::ElapsedSeconds() {
  Duration on{0};
  {
    std::lock_guard lock(mu_);
    on = sessionStart_ ? std::chrono::duration_cast<Duration>(clock_->Now() - *sessionStart_) : elapsedFrozen_;
  }
  if (on.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(on).count();
}

std::string Player::StreamURL() {
  std::lock_guard lock(mu_);
  return track_.empty() ? "cache://encrypted" : track_;
}

std::shared_ptr<const core::Decision> Player::activeItem() {
  std::lock_guard lock(mu_);
  return active_;
}

std::pair<std::string, std::string> Player::NowPlaying() {
  std::shared_ptr<const core::Decision> d;
  std::string title;
  {
    std::lock_guard lock(mu_);
    d = active_;
    title = track_;
  }
  if (!d) return {"", title};
  std::string cls = playClass(d->Media.Kind, core::String(d->Source), d->Media.Tags);
  return {cls, d->Media.Filename.empty() ? title : d->Media.Filename};
}

liveSnapshot Player::heartbeatLive() {
  liveSnapshot s;
  {
    std::lock_guard lock(mu_);
    if (active_) {
      s.FileID = DecimalID(active_->Media.ID);
      s.FileName = active_->Media.Filename;
      s.DurationMs = catalogMs(active_->Media);
    }
    if (started_) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - *started_).count();
      if (ms > 0) s.PositionMs = ms;
    }
    s.IsPlaying = wanted_ && status_ == "live";
  }
  s.Volume = output_.Volume();
  s.Muted = output_.Muted();
  return s;
}

bool Player::overlayBlocked() {
  std::shared_ptr<const core::Decision> d = activeItem();
  return d && (d->Reservation.Exact.has_value() || core::IsEvent(d->Media.Kind));
}

bool Player::activeIsCommercial() {
  std::shared_ptr<const core::Decision> d = activeItem();
  return d && core::IsCommercial(d->Media.Kind);
}

bool Player::blocksUpdate() { return Busy() || overlayBlocked(); }

}  // namespace radio
