#pragma once

// The one local database, radio.db: one connection, one lock and one
// write-back path (DBConn), and one small data-access class per concern.
//
//   Queues()    play-log and application-event queues     report_queues.h
//   Caches()    media and speech container indexes        cache_index.h
//   Server()    snapshots, identity, branding, contact    server_state.h
//   Rotation()  the scheduling state                      rotation_store.h
//   UpdateJob() the self-update job                       update_job_store.h
//   Learned()   learned call-form lists                   learned_lists.h
//   Settings()  the settings document                     settings_row.h

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "storage/cache_index.h"
#include "storage/db_conn.h"
#include "storage/keys.h"
#include "storage/learned_lists.h"
#include "storage/report_queues.h"
#include "storage/rotation_store.h"
#include "storage/server_state.h"
#include "storage/settings_row.h"
#include "storage/update_job_store.h"

namespace radio {

class RadioDB;

struct OpenedDB {
  std::shared_ptr<RadioDB> db;
  // Empty; "healed-previous": an unreadable or damaged radio.db was set
  // aside and the database restarted from the image radio.db held before
  // its last write-back; "healed-unwrap" or "healed-integrity": neither
  // image was usable and the database started empty.
  std::string healed;
};

// Opens the database of the state folder: the wrapped image radio.db, worked
// on through the plain copy .radio.live beside it. Every write-back keeps the
// image it replaces as radio.db.prev.
Result<OpenedDB> openRadioDB(const std::string& stateDir, const Key& key);

// Every operation is safe from any thread (one lock inside, never held while
// calling out); every write returns only after the whole database has been
// written back to radio.db. Loads never fail: a missing, unreadable or
// foreign row answers as not found.
//
// A default-constructed RadioDB stands for "no database": writes do nothing
// and report no error (except PutSnapshot), loads answer not found.
//
// Shared by the components that use it; whoever holds the last reference
// destroys it, after Close.
class RadioDB {
public:
  RadioDB();
  ~RadioDB();
  RadioDB(const RadioDB&) = delete;
  RadioDB& operator=(const RadioDB&) = delete;

  // How many times this handle wrote the database back to radio.db.
  uint64_t writeBacks() const { return conn_.WriteBacks(); }

  // Path of radio.db (empty for no database).
  const std::string& wrapped() const { return conn_.wrapped_; }

  // Binds owned rows to this device; claims owner-less rows when the stored
  // "config" snapshot was sent for this device.
  void SetDeviceUID(std::string_view uid);
  // Writes the working copy back to radio.db when radio.db lacks a change
  // it holds (an unsealed acknowledgement, a failed write-back); nothing
  // otherwise.
  Result<> WriteBackPending();
  // Writes back one last time and closes. The working copy is removed only
  // when that write-back succeeded, so the next start can still use it.
  void Close();
  // Resets identity, branding and scheduling state to empty owned rows.
  Result<> ClearBoundCache();
  // The end of a programme item in one transaction and one write-back: the
  // scheduling state that counts the play and the play's row, so that a
  // crash keeps both or neither. `inserted` as for EnqueuePlayLog.
  Result<> SaveRotationWithPlayLog(const core::CoreState& state, const PlayLogRow& row, bool* inserted = nullptr);

  ReportQueues& Queues() { return queues_; }
  CacheIndex& Caches() { return caches_; }
  ServerState& Server() { return server_; }
  RotationStore& Rotation() { return rotation_; }
  UpdateJobStore& UpdateJob() { return updateJob_; }
  LearnedListStore& Learned() { return learned_; }
  SettingsRow& Settings() { return settings_; }

private:
  friend Result<OpenedDB> openRadioDB(const std::string& stateDir, const Key& key);
  // The tests' way to make the database fail on purpose.
  friend struct RadioDBTestPeer;

  Result<> migrate(sql::Conn& db);
  Result<> claimEmptyUIDRows();

  DBConn conn_;
  ReportQueues queues_{conn_};
  CacheIndex caches_{conn_};
  ServerState server_{conn_};
  RotationStore rotation_{conn_};
  UpdateJobStore updateJob_{conn_};
  LearnedListStore learned_{conn_};
  SettingsRow settings_{conn_};
};

// Owner comparison: both non-empty and equal once trimmed and upper-cased.
bool uidOwnedBy(std::string_view a, std::string_view b);

// Stored times: RFC 3339 in the zone of the value; the database's own "now"
// is the computer's local time (LocalNow).
std::string storedTime(const Time& t);
Time parseStoredTime(std::string_view text);

}  // namespace radio
