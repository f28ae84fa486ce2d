#pragma once

// The player's play records: the rows of programme items and overlays, on
// their way into radio.db.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/state.h"
#include "internal/base/thread_annotations.h"
#include "internal/base/time.h"
#include "storage/radio_db.h"
#include "storage/radiolog.h"

namespace radio {

// Same year, month and day, each read in its own zone; false when either is unset.
bool sameCalendarDay(const Time& a, const Time& b);
// Completed plays of the media today and plays still owed, by the ledger.
std::pair<int64_t, int64_t> quotaAfterPlay(std::string_view mediaID, int64_t required, Time now,
                                           const core::CoreState& state);

// Owned by the Player; shares the database, which it keeps alive. Safe from
// any task. `mu_` serialises writes, so rows reach the queue in the order
// they were written; it is never taken under the on-air lock (OnAir's), and the
// hook runs outside it. WriteWithState runs under the scheduling state's save
// lock (that lock, then `mu_`, then the database's).
//
// A row that cannot be stored (the disk is full, radio.db cannot be written
// back) is logged and traced and kept in memory, and every later write tries
// the kept rows first, oldest first: no play is lost while the disk recovers.
class PlayLogWriter {
public:
  // Rows kept in memory at most while the database refuses them; beyond it
  // the oldest go, so a disk that never recovers cannot exhaust memory.
  static constexpr size_t kMaxPending = 10000;

  // Without a database every row is dropped: nothing is recorded.
  PlayLogWriter(std::shared_ptr<RadioDB> db, RadioLog trace);
  PlayLogWriter(const PlayLogWriter&) = delete;
  PlayLogWriter& operator=(const PlayLogWriter&) = delete;

  // Called after every row of an item or overlay is queued, outside any lock.
  void SetOnWrite(std::function<void()> hook);

  // The row of a programme item that left the air with `outcome`, stamped
  // with the bound store, the master volume in percent and, for media with
  // a daily quota, the plays the ledger `state` counts on the day of `now`.
  void WriteItem(const core::Decision& decision, core::PlaybackOutcome outcome, Time playedAt,
                 int64_t volume, const core::CoreState& state, Time now);
  // The same row, not yet queued.
  PlayLogRow ItemRow(const core::Decision& decision, core::PlaybackOutcome outcome, Time playedAt, int64_t volume,
                     const core::CoreState& state, Time now);
  // Queues the row like Write, in one transaction and one write-back with
  // the scheduling state `stored` (see RadioDB::SaveRotationWithPlayLog).
  // The state is stored when the answer is no error; otherwise the row is
  // kept as Write keeps it and the caller stores the state later. Does not
  // call the hook: the caller calls Notify once outside its own locks.
  Result<> WriteWithState(PlayLogRow row, const core::CoreState& stored);
  // Calls the hook (see SetOnWrite).
  void Notify() { notify(); }
  // The row of an announcement overlay.
  void WriteOverlay(std::string_view kind, std::string_view source, std::string_view fileName,
                    std::string_view mediaID, std::string_view replayRef, Time playedAt, bool completed,
                    int64_t volume);

  // Queues the row for the server, after any rows still kept in memory.
  void Write(PlayLogRow row);
  // Rows kept in memory because the database refused them.
  size_t Pending();

private:
  // Stores the kept rows, oldest first; the last one together with
  // `withState` when given. False when a row is still kept.
  bool flushLocked(const core::CoreState* withState = nullptr) REQUIRES(mu_);
  void push(PlayLogRow row) REQUIRES(mu_);
  void notify();

  const std::shared_ptr<RadioDB> db_;
  const RadioLog trace_;
  std::mutex hookMu_;
  std::function<void()> onWrite_ GUARDED_BY(hookMu_);
  std::mutex mu_;
  std::deque<PlayLogRow> pending_ GUARDED_BY(mu_);
};

}  // namespace radio
