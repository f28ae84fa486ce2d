#include "playback/play_log_writer.h"

#include "core/exacttime.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace radio {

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

PlayLogWriter::PlayLogWriter(std::shared_ptr<RadioDB> db, RadioLog trace)
    : db_(std::move(db)), trace_(std::move(trace)) {}

void PlayLogWriter::SetOnWrite(std::function<void()> hook) {
  std::lock_guard lock(hookMu_);
  onWrite_ = std::move(hook);
}

void PlayLogWriter::notify() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMu_);
    hook = onWrite_;
  }
  if (hook) hook();
}

void PlayLogWriter::WriteItem(const core::Decision& d, core::PlaybackOutcome outcome, Time playedAt,
                              int64_t volume, const core::CoreState& state, Time now) {
  if (!db_) return;
  Write(ItemRow(d, outcome, playedAt, volume, state, now));
  notify();
}

PlayLogRow PlayLogWriter::ItemRow(const core::Decision& d, core::PlaybackOutcome outcome, Time playedAt,
                                  int64_t volume, const core::CoreState& state, Time now) {
  if (!db_) return {};
  ServerIdentity id = db_->Server().LoadServerIdentity();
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
  row.DurationMs = m.DurationSec > 0 ? m.DurationSec * 1000 : 0;
  row.Volume = volume;
  row.FileTags = m.Tags;
  row.TemplateTags = std::vector<std::string>(d.Reservation.TemplateTags.begin(), d.Reservation.TemplateTags.end());
  row.SelectionTag = m.Tags.empty() ? "" : m.Tags.front();
  row.PlaylistID = d.Reservation.Template ? DecimalID(d.Reservation.Template->PlaylistID) : 0;
  row.ExactTime = d.Source == core::SelectionSource::ExactTime || core::IsExactTime(m);
  if (row.ExactTime) row.ExactTimeTarget = std::string(TrimSpace(m.AllowTimeStart));
  row.QuotaRequired = m.RequiredPlays;
  if (m.RequiredPlays > 0) {
    auto [done, left] = quotaAfterPlay(m.ID, m.RequiredPlays, now, state);
    row.QuotaActual = done;
    row.QuotaRemaining = left;
  }
  if (!EqualFold(row.Outcome, "COMPLETED")) row.InterruptedBy = row.Outcome;
  return row;
}

void PlayLogWriter::WriteOverlay(std::string_view kind, std::string_view source, std::string_view fileName,
                                 std::string_view mediaID, std::string_view replayRef, Time playedAt,
                                 bool completed, int64_t volume) {
  if (!db_) return;
  ServerIdentity id = db_->Server().LoadServerIdentity();
  PlayLogRow row;
  row.PlayedAt = playedAt;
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
  Write(std::move(row));
  notify();
}

void PlayLogWriter::Write(PlayLogRow row) {
  if (!db_) return;
  std::lock_guard lock(mu_);
  push(std::move(row));
  flushLocked();
}

Result<> PlayLogWriter::WriteWithState(PlayLogRow row, const core::CoreState& stored) {
  if (!db_) return {};
  std::lock_guard lock(mu_);
  push(std::move(row));
  if (!flushLocked(&stored)) return Fail("play log: not stored in radio.db yet");
  return {};
}

void PlayLogWriter::push(PlayLogRow row) {
  pending_.push_back(std::move(row));
  if (pending_.size() > kMaxPending) {
    const PlayLogRow& lost = pending_.front();
    Logf("playlog", "dropped the oldest unstored play {} {} after {} unstored plays", lost.MediaID,
         FormatRFC3339(lost.PlayedAt), kMaxPending);
    trace_.Event("playlog.dropped", {{"mediaId", lost.MediaID}, {"pending", kMaxPending}});
    pending_.pop_front();
  }
}

bool PlayLogWriter::flushLocked(const core::CoreState* withState) {
  while (!pending_.empty()) {
    bool inserted = false;
    const bool last = pending_.size() == 1;
    auto r = last && withState != nullptr ? db_->SaveRotationWithPlayLog(*withState, pending_.front(), &inserted)
                                          : db_->Queues().EnqueuePlayLog(pending_.front(), &inserted);
    if (!r && inserted) {
      // In the working copy already: the next write-back seals it.
      Logf("playlog", "store play {}: {} (sealed with the next write)", pending_.front().MediaID, r.error());
      pending_.pop_front();
      // The state went with it into the working copy, but radio.db lacks
      // both until a write-back succeeds: the caller stores it again.
      if (last && withState != nullptr) return false;
      continue;
    }
    if (!r) {
      Logf("playlog", "store play {}: {} ({} kept to retry)", pending_.front().MediaID, r.error(),
           pending_.size());
      trace_.Event("playlog.store_failed", {{"mediaId", pending_.front().MediaID},
                                            {"error", r.error().Text()},
                                            {"pending", pending_.size()}});
      return false;
    }
    pending_.pop_front();
  }
  return true;
}

size_t PlayLogWriter::Pending() {
  std::lock_guard lock(mu_);
  return pending_.size();
}

}  // namespace radio
