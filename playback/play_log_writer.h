#pragma once

// The player's play records on their way into radio.db.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "internal/base/thread_annotations.h"
#include "storage/radio_db.h"
#include "storage/radiolog.h"

namespace radio {

// Owned by the Player; shares the database, which it keeps alive. Safe from
// any task. `mu_` serialises writes, so rows reach the queue in the order
// they were written; it is never taken under the player's lock.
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

  // Queues the row for the server, after any rows still kept in memory.
  void Write(PlayLogRow row);
  // Rows kept in memory because the database refused them.
  size_t Pending();

private:
  void flushLocked() REQUIRES(mu_);

  const std::shared_ptr<RadioDB> db_;
  const RadioLog trace_;
  std::mutex mu_;
  std::deque<PlayLogRow> pending_ GUARDED_BY(mu_);
};

}  // namespace radio
