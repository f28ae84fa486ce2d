#pragma once

// The one connection to radio.db under every data-access class: one SQLite
// connection, one lock and one write-back path into the sealed file.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/base/thread_annotations.h"
#include "storage/keys.h"
#include "storage/sql.h"

namespace radio {

// Owned by RadioDB; the data-access classes borrow it and live no longer
// than it. Safe from any thread: every use goes through Lock(), and the lock
// is never held while calling out of the storage layer. No lock of another
// component is taken under it.
class DBConn {
public:
  DBConn() = default;
  DBConn(const DBConn&) = delete;
  DBConn& operator=(const DBConn&) = delete;

  // How many times the database was written back to radio.db.
  uint64_t WriteBacks() const { return writeBacks_.load(std::memory_order_relaxed); }

  // True for the stand-in of "no database": writes do nothing, loads find nothing.
  bool Missing() const { return absent_; }

  // Exclusive use of the connection for one operation.
  class Locked {
  public:
    sql::Conn& Conn() { return owner_.db_; }
    // The device the owned rows belong to, trimmed and upper-cased.
    const std::string& DeviceUID() const { return owner_.deviceUID_; }
    // radio.db holds everything the working copy holds.
    bool Sealed() const { return owner_.sealed_; }
    // Checkpoints the working copy and seals it into radio.db; a write
    // returns only once this succeeded.
    Result<> WriteBack() { return owner_.writeBack(); }
    // Records a committed change that radio.db does not hold yet, for a
    // caller that leaves the write-back to WriteBackPending.
    void MarkUnsealed() { owner_.sealed_ = false; }
    // Runs a write statement and writes back.
    Result<> RunAndWriteBack(sql::Stmt& st) {
      if (auto r = st.Run(); !r) return r;
      return WriteBack();
    }
    // Makes sure play-log ids up to `id` are covered by the mark kept
    // outside radio.db before a row takes one (see play_ids.h).
    Result<> CoverPlayID(int64_t id) { return owner_.coverPlayID(id); }

  private:
    friend class DBConn;
    explicit Locked(DBConn& owner) : owner_(owner), lock_(owner.mu_) {}
    DBConn& owner_;
    std::lock_guard<std::mutex> lock_;
  };
  Locked Lock() { return Locked(*this); }

private:
  friend class RadioDB;
  friend Result<struct OpenedDB> openRadioDB(const std::string& stateDir, const Key& key);
  Result<> writeBack();
  Result<> coverPlayID(int64_t id);

  std::mutex mu_;
  std::atomic<uint64_t> writeBacks_{0};
  sql::Conn db_ GUARDED_BY(mu_);
  std::string deviceUID_ GUARDED_BY(mu_);
  bool sealed_ GUARDED_BY(mu_) = false;
  // The highest play-log id the mark beside radio.db covers.
  int64_t playIDCeiling_ GUARDED_BY(mu_) = 0;
  // Set once at open, before the connection is shared; read without the lock.
  bool absent_ = true;
  Key key_{};
  std::string wrapped_;   // radio.db
  std::string previous_;  // the image radio.db held before the last write-back
  std::string live_;      // the working copy
  std::string playIDs_;   // the play-log id mark
};

}  // namespace radio
