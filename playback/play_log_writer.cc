#include "playback/play_log_writer.h"

#include "internal/base/log.h"

namespace radio {

PlayLogWriter::PlayLogWriter(std::shared_ptr<RadioDB> db, RadioLog trace)
    : db_(std::move(db)), trace_(std::move(trace)) {}

void PlayLogWriter::Write(PlayLogRow row) {
  if (!db_) return;
  std::lock_guard lock(mu_);
  pending_.push_back(std::move(row));
  if (pending_.size() > kMaxPending) {
    const PlayLogRow& lost = pending_.front();
    Logf("playlog", "dropped the oldest unstored play {} {} after {} unstored plays", lost.MediaID,
         FormatRFC3339(lost.PlayedAt), kMaxPending);
    trace_.Event("playlog.dropped", {{"mediaId", lost.MediaID}, {"pending", kMaxPending}});
    pending_.pop_front();
  }
  flushLocked();
}

void PlayLogWriter::flushLocked() {
  while (!pending_.empty()) {
    bool inserted = false;
    auto r = db_->Queues().EnqueuePlayLog(pending_.front(), &inserted);
    if (!r && inserted) {
      // In the working copy already: the next write-back seals it.
      Logf("playlog", "store play {}: {} (sealed with the next write)", pending_.front().MediaID, r.error());
    } else if (!r) {
      Logf("playlog", "store play {}: {} ({} kept to retry)", pending_.front().MediaID, r.error(),
           pending_.size());
      trace_.Event("playlog.store_failed", {{"mediaId", pending_.front().MediaID},
                                            {"error", r.error().Text()},
                                            {"pending", pending_.size()}});
      return;
    }
    pending_.pop_front();
  }
}

size_t PlayLogWriter::Pending() {
  std::lock_guard lock(mu_);
  return pending_.size();
}

}  // namespace radio
