#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "core/state.h"
#include "internal/base/time.h"
#include "internal/update/job.h"
#include "storage/keys.h"
#include "storage/sql.h"

namespace radio {

// The store and network the device is bound to; all zero means unbound.
struct ServerIdentity {
  int64_t StoreID = 0;
  std::string StoreName;
  int64_t NetworkID = 0;
  std::string NetworkName;
  friend bool operator==(const ServerIdentity&, const ServerIdentity&) = default;
};

// The cached network logo, as the branding component records it.
struct BrandingRow {
  std::string SourceURL, SHA256, MD5, Path, NetworkName, Integrity;
  friend bool operator==(const BrandingRow&, const BrandingRow&) = default;
};

// The last accepted server payload of one endpoint and whom it was sent for.
struct SnapshotRow {
  std::string uid, hash, payload;
};

// One encrypted media container of the catalog.
struct MediaRow {
  int64_t FileID = 0;
  std::string Checksum, MD5, Path, Integrity;
  friend bool operator==(const MediaRow&, const MediaRow&) = default;
};

// One speech container of the speech cache.
struct TTSRow {
  std::string md5, path, integrity;
};

// One play record queued for the server. Whether the server acknowledged it
// lives in the table, not here.
struct PlayLogRow {
  int64_t ID = 0;
  Time PlayedAt;
  std::string MediaID, Filename, Source, Outcome, Kind;
  int64_t ReservationID = 0;
  int64_t StoreID = 0;
  std::string StoreName;
  int64_t NetworkID = 0;
  std::string NetworkName;
  int64_t DurationMs = 0;
  int64_t Volume = 0;
  std::vector<std::string> FileTags, TemplateTags;
  std::string SelectionTag;
  int64_t PlaylistID = 0;
  bool ExactTime = false;
  std::string ExactTimeTarget;
  int64_t QuotaRequired = 0, QuotaActual = 0, QuotaRemaining = 0;
  std::string InterruptedBy, ReplayRef;
};

// One application event queued for the server.
struct AppEventRow {
  int64_t ID = 0;
  Time CreatedAt;  // the zero time means now
  std::string Level, Category, Event, Message;
  int64_t FileID = 0;
  std::string FileName;
  std::string Details;  // one JSON object; "{}" when empty
};

class RadioDB;

struct OpenedDB {
  std::shared_ptr<RadioDB> db;
  // Empty, "healed-unwrap" or "healed-integrity": an unreadable or damaged
  // radio.db was set aside and the database started empty.
  std::string healed;
};

// Opens the database of the state folder: the wrapped image radio.db, worked
// on through the plain copy .radio.live beside it.
Result<OpenedDB> openRadioDB(const std::string& stateDir, const Key& key);

// The one local database. Every operation is safe from any thread (one lock
// inside, never held while calling out); every write returns only after the
// whole database has been written back to radio.db. Loads never fail: a
// missing, unreadable or foreign row answers as not found.
//
// A default-constructed RadioDB stands for "no database": writes do nothing
// and report no error (except PutSnapshot), loads answer not found.
class RadioDB {
public:
  RadioDB();
  ~RadioDB();
  RadioDB(const RadioDB&) = delete;
  RadioDB& operator=(const RadioDB&) = delete;

  // How many times this handle wrote the database back to radio.db.
  uint64_t writeBacks() const { return writeBacks_.load(std::memory_order_relaxed); }

  // Path of radio.db (empty for no database).
  const std::string& wrapped() const { return wrapped_; }

  // Binds owned rows to this device; claims owner-less rows when the stored
  // "config" snapshot was sent for this device.
  void SetDeviceUID(std::string_view uid);
  // Writes back one last time and closes. The working copy is removed only
  // when that write-back succeeded, so the next start can still use it.
  void Close();

  // Snapshots of server payloads per endpoint.
  Result<bool> PutSnapshot(std::string_view endpoint, std::string_view hash, std::string_view payload,
                           std::string_view owner);
  std::optional<SnapshotRow> GetSnapshot(std::string_view endpoint);
  Result<> ClearSnapshots();

  // The settings document (JSON of the settings object).
  Result<> SaveSettings(std::string_view payload);
  std::optional<std::string> LoadSettings();

  // The server-selection state.
  Result<> SaveServerPush(std::string_view payload);
  std::optional<std::string> LoadServerPush();

  // The last server contact in Unix milliseconds (0 when none).
  Result<> SaveLastContact(int64_t atMs);
  int64_t LoadLastContact();

  // Owned by the device: loads find only rows written under its UID.
  Result<> SaveBranding(const BrandingRow& row);
  std::optional<BrandingRow> LoadBranding();
  Result<> SaveServerIdentity(const ServerIdentity& id);
  ServerIdentity LoadServerIdentity();
  // Resets identity, branding and scheduling state to empty owned rows.
  Result<> ClearBoundCache();

  // The self-update job.
  Result<> SaveUpdateJob(const update::Job& job);
  std::optional<update::Job> LoadUpdateJob();

  // The scheduling state, owned by the device. The active reservation is
  // never stored: a save clears it in a copy, a load gives none. A missing,
  // foreign or undecodable row loads as the zero state.
  Result<> SaveRotation(const core::CoreState& state);
  core::CoreState LoadRotation();

  // The stored document behind SaveRotation/LoadRotation.
  Result<> saveRotationDocument(std::string_view document);
  std::optional<std::string> loadRotationDocument();

  // Cache indexes.
  Result<> UpsertMedia(const MediaRow& row);
  // Records many rows in one transaction, writing only the rows that differ
  // from what is stored, and writes the database back once, and only when a
  // row changed. Answers how many rows were written.
  Result<int64_t> UpsertMediaRows(const std::vector<MediaRow>& rows);
  std::optional<MediaRow> GetMedia(int64_t fileID);
  void DeleteMedia(int64_t fileID);
  std::vector<MediaRow> ListMedia();
  Result<> UpsertTTS(std::string_view hash, std::string_view md5, std::string_view path,
                     std::string_view integrity);
  std::optional<TTSRow> GetTTS(std::string_view hash);
  void DeleteTTS(std::string_view hash);

  // Play-log queue.
  Result<> EnqueuePlayLog(const PlayLogRow& row);
  std::vector<PlayLogRow> ListUnackedPlayLogs();
  std::vector<PlayLogRow> ListPlayLogs();
  // Marks the rows acknowledged and prunes acknowledged rows outside the 20
  // newest, in one transaction and one write-back.
  Result<> AckPlayLogs(const std::vector<int64_t>& ids);

  // Application-event queue.
  void LogEvent(std::string_view level, std::string_view category, std::string_view event,
                std::string_view message, int64_t fileID, std::string_view fileName,
                const nlohmann::json* details);
  Result<> EnqueueAppEvent(const AppEventRow& row);
  std::vector<AppEventRow> ListAppEvents();
  // Marks the events acknowledged; they leave the table through the pruning.
  Result<> DeleteAppEvents(const std::vector<int64_t>& ids);

  // Learned lists.
  Result<bool> LearnList(std::string_view list, std::string_view value);
  Result<> ReconcileLearnedLists(const std::map<std::string, std::vector<std::string>>& server);
  std::map<std::string, std::vector<std::string>> LearnedLists();

private:
  friend Result<OpenedDB> openRadioDB(const std::string& stateDir, const Key& key);

  bool missing() const { return absent_; }
  Result<> persist();
  // radio.db holds everything in the working copy: the last write-back
  // succeeded and nothing was written since.
  bool sealed_ = false;
  Result<> migrate();
  Result<> integrity();
  void claimEmptyUIDRows();
  std::vector<PlayLogRow> listPlayLogs(bool unackedOnly);
  Result<> pruneEvents();

  mutable std::mutex mu_;
  std::atomic<uint64_t> writeBacks_{0};
  sql::Conn db_;
  Key key_{};
  std::string wrapped_;
  std::string live_;
  std::string deviceUID_;
  bool absent_ = true;
};

// Owner comparison: both non-empty and equal once trimmed and upper-cased.
bool uidOwnedBy(std::string_view a, std::string_view b);

// Tag lists as stored: a JSON array of texts, the empty text for none.
std::string encodeStringSlice(const std::vector<std::string>& list);
std::optional<std::vector<std::string>> decodeStringSlice(std::string_view text);

// Stored times: RFC 3339 in the zone of the value; the database's own "now"
// is the computer's local time (LocalNow).
std::string storedTime(const Time& t);
Time parseStoredTime(std::string_view text);

}  // namespace radio
