#include <cmath>

#include <fmt/format.h>

#include "core/exacttime.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "playback/player.h"

namespace radio {

namespace {

int64_t volumeOf(double master) { return std::lround(master * 100); }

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

bool sameCalendarDay(const Time& a, const Time& b) {
  if (a.IsZero() || b.IsZero()) return false;
  auto fa = a.Fields(), fb = b.Fields();
  return fa.year == fb.year && fa.month == fb.month && fa.day == fb.day;
}

std::pair<int64_t, int64_t> quotaAfterPlay(std::string_view mediaID, int64_t required, Time now,
                                           const core::CoreState& state) {
  if (required < 1) return {0, 0};
  if (now.IsZero()) now = LocalNow();
  int64_t completed = 0;
  for (const auto& r : state.Quota.Records) {
    if (r.MediaID == mediaID && sameCalendarDay(r.BusinessDate, now)) completed = r.Completed;
  }
  return {completed, std::max<int64_t>(required - completed, 0)};
}

std::string Player::Status() {
  std::lock_guard lock(mu);
  return status;
}
bool Player::Wanted() {
  std::lock_guard lock(mu);
  return wanted;
}
bool Player::IsPlaying() {
  std::lock_guard lock(mu);
  return wanted && status == "live";
}
bool Player::Loading() {
  std::lock_guard lock(mu);
  return wanted && status != "live";
}
bool Player::Muted() {
  std::lock_guard lock(mu);
  return muted;
}
double Player::Master() {
  std::lock_guard lock(mu);
  return master;
}
double Player::DuckFactor() {
  std::lock_guard lock(mu);
  return duck;
}
bool Player::Busy() {
  std::lock_guard lock(mu);
  return busy;
}

void Player::SetMaster(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  std::lock_guard lock(mu);
  master = volume;
  applyGainLocked();
}

void Player::SetMuted(bool m) {
  std::lock_guard lock(mu);
  muted = m;
  applyGainLocked();
}

bool Player::TryBusy() {
  std::lock_guard lock(mu);
  if (busy) return false;
  busy = true;
  return true;
}

void Player::SetBusy(bool b) {
  std::lock_guard lock(mu);
  busy = b;
}

std::vector<double> Player::Levels() {
  std::shared_ptr<meter> m;
  {
    std::lock_guard lock(mu);
    m = itemMeter;
  }
  if (!m) return std::vector<double>(kMeterBars, 0.0);
  auto bars = m->snapshot();
  return {bars.begin(), bars.end()};
}

int64_t Player::ElapsedSeconds() {
  Duration on{0};
  {
    std::lock_guard lock(mu);
    on = sessionStart ? std::chrono::duration_cast<Duration>(clock_->Now() - *sessionStart) : elapsedFrozen;
  }
  if (on.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(on).count();
}

std::string Player::StreamURL() {
  std::lock_guard lock(mu);
  return track.empty() ? "cache://encrypted" : track;
}

std::pair<std::string, std::string> Player::NowPlaying() {
  std::shared_ptr<const core::Decision> d;
  std::string title;
  {
    std::lock_guard lock(mu);
    d = active;
    title = track;
  }
  if (!d) return {"", title};
  std::string cls = playClass(d->Media.Kind, core::String(d->Source), d->Media.Tags);
  return {cls, d->Media.Filename.empty() ? title : d->Media.Filename};
}

liveSnapshot Player::heartbeatLive() {
  liveSnapshot s;
  std::lock_guard lock(mu);
  if (active) {
    s.FileID = DecimalID(active->Media.ID);
    s.FileName = active->Media.Filename;
    s.DurationMs = catalogMs(active->Media);
  }
  if (started) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - *started).count();
    if (ms > 0) s.PositionMs = ms;
  }
  s.IsPlaying = wanted && status == "live";
  s.Volume = volumeOf(master);
  s.Muted = muted;
  return s;
}

Time Player::trustedStart(std::optional<OutputClock::time_point> at) {
  Time now = NowOf(hub.get());
  if (!at) return now;
  return now.Add(-std::chrono::duration_cast<Duration>(clock_->Now() - *at));
}

PlayLogWriter& Player::playLog() {
  std::lock_guard lock(playLogMu_);
  if (!playLog_) playLog_ = std::make_unique<PlayLogWriter>(rdb, trace_);
  return *playLog_;
}

void Player::enqueuePlay(const core::Decision& d, core::PlaybackOutcome outcome, Time playedAt) {
  if (!rdb) return;
  ServerIdentity id = rdb->Server().LoadServerIdentity();
  int64_t volume = 0;
  core::CoreState state;
  {
    std::lock_guard lock(mu);
    volume = volumeOf(master);
    state = coreSt;
  }
  const core::MediaSchedule& m = d.Media;
  PlayLogRow row;
  row.PlayedAt = playedAt;
  row.MediaID = m.ID;
  row.Filename = m.Filename;
  row.Source = core::String(d.Source);
  row.Outcome = core::String(outcome);
  row.Kind = m.Kind;
  row.ReservationID = d.Reservation.ID;
  row.StoreID = id.StoreID;
  row.StoreName = id.StoreName;
  row.NetworkID = id.NetworkID;
  row.NetworkName = id.NetworkName;
  row.DurationMs = catalogMs(m);
  row.Volume = volume;
  row.FileTags = m.Tags;
  row.TemplateTags = std::vector<std::string>(d.Reservation.TemplateTags.begin(), d.Reservation.TemplateTags.end());
  row.SelectionTag = m.Tags.empty() ? "" : m.Tags.front();
  row.PlaylistID = d.Reservation.Template ? DecimalID(d.Reservation.Template->PlaylistID) : 0;
  row.ExactTime = d.Source == core::SelectionSource::ExactTime || core::IsExactTime(m);
  if (row.ExactTime) row.ExactTimeTarget = std::string(TrimSpace(m.AllowTimeStart));
  row.QuotaRequired = m.RequiredPlays;
  if (m.RequiredPlays > 0) {
    auto [done, left] = quotaAfterPlay(m.ID, m.RequiredPlays, NowOf(hub.get()), state);
    row.QuotaActual = done;
    row.QuotaRemaining = left;
  }
  if (!EqualFold(row.Outcome, "COMPLETED")) row.InterruptedBy = row.Outcome;
  playLog().Write(std::move(row));
  notifyPlayLog();
}

void Player::enqueueOverlayLog(std::string_view kind, std::string_view source, std::string_view fileName,
                               std::string_view mediaID, std::string_view replayRef,
                               std::optional<OutputClock::time_point> startedAt, bool completed) {
  if (!rdb) return;
  ServerIdentity id = rdb->Server().LoadServerIdentity();
  int64_t volume = 0;
  {
    std::lock_guard lock(mu);
    volume = volumeOf(master);
  }
  PlayLogRow row;
  row.PlayedAt = trustedStart(startedAt);
  row.MediaID = std::string(mediaID);
  row.Filename = std::string(fileName);
  row.Source = std::string(source);
  row.Outcome = completed ? "COMPLETED" : "INTERRUPTED";
  row.Kind = std::string(kind);
  row.StoreID = id.StoreID;
  row.StoreName = id.StoreName;
  row.NetworkID = id.NetworkID;
  row.NetworkName = id.NetworkName;
  row.Volume = volume;
  if (!completed) row.InterruptedBy = "INTERRUPTED";
  row.ReplayRef = std::string(replayRef);
  playLog().Write(std::move(row));
  notifyPlayLog();
}

}  // namespace radio
