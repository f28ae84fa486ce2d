// The database's tables and the steps that bring a file of an older layout
// up to date. Every step runs at every open and is harmless when done.
#include "internal/base/log.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

constexpr const char* kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS snapshot (
  endpoint TEXT PRIMARY KEY,
  hash TEXT NOT NULL,
  payload BLOB NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rotation (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  payload BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  payload BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS media_cache (
  file_id INTEGER PRIMARY KEY,
  checksum TEXT NOT NULL,
  md5 TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL,
  integrity TEXT NOT NULL DEFAULT 'valid'
);
CREATE TABLE IF NOT EXISTS tts_cache (
  hash TEXT PRIMARY KEY,
  md5 TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL,
  integrity TEXT NOT NULL DEFAULT 'valid'
);
CREATE TABLE IF NOT EXISTS branding (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  source_url TEXT NOT NULL DEFAULT '',
  sha256 TEXT NOT NULL DEFAULT '',
  md5 TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  network_name TEXT NOT NULL DEFAULT '',
  integrity TEXT NOT NULL DEFAULT 'valid'
);
CREATE TABLE IF NOT EXISTS playback_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  played_at TEXT NOT NULL,
  media_id TEXT NOT NULL,
  filename TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  reservation_id INTEGER NOT NULL DEFAULT 0,
  store_id INTEGER NOT NULL DEFAULT 0,
  store_name TEXT NOT NULL DEFAULT '',
  network_id INTEGER NOT NULL DEFAULT 0,
  network_name TEXT NOT NULL DEFAULT '',
  duration_ms INTEGER NOT NULL DEFAULT 0,
  volume INTEGER NOT NULL DEFAULT 0,
  file_tags TEXT NOT NULL DEFAULT '',
  template_tags TEXT NOT NULL DEFAULT '',
  selection_tag TEXT NOT NULL DEFAULT '',
  playlist_id INTEGER NOT NULL DEFAULT 0,
  is_exact_time INTEGER NOT NULL DEFAULT 0,
  exact_time_target TEXT NOT NULL DEFAULT '',
  quota_required INTEGER NOT NULL DEFAULT 0,
  quota_actual INTEGER NOT NULL DEFAULT 0,
  quota_remaining INTEGER NOT NULL DEFAULT 0,
  interrupted_by TEXT NOT NULL DEFAULT '',
  replay_ref TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS server_identity (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  store_id INTEGER NOT NULL DEFAULT 0,
  store_name TEXT NOT NULL DEFAULT '',
  network_id INTEGER NOT NULL DEFAULT 0,
  network_name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS update_job (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  phase TEXT NOT NULL DEFAULT '',
  release_sequence INTEGER NOT NULL DEFAULT 0,
  highest_accepted INTEGER NOT NULL DEFAULT 0,
  version TEXT NOT NULL DEFAULT '',
  release_id TEXT NOT NULL DEFAULT '',
  os TEXT NOT NULL DEFAULT '',
  arch TEXT NOT NULL DEFAULT '',
  package_kind TEXT NOT NULL DEFAULT '',
  artifact_url TEXT NOT NULL DEFAULT '',
  artifact_size INTEGER NOT NULL DEFAULT 0,
  artifact_sha256 TEXT NOT NULL DEFAULT '',
  staging_path TEXT NOT NULL DEFAULT '',
  target_name TEXT NOT NULL DEFAULT '',
  health_nonce TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  previous_version TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
)sql";

// Columns that older files lack, in the order they were introduced. Adding
// one that exists fails, which is expected and ignored.
constexpr const char* kPlayLogColumns[] = {
    "kind TEXT NOT NULL DEFAULT ''",          "store_id INTEGER NOT NULL DEFAULT 0",
    "store_name TEXT NOT NULL DEFAULT ''",    "network_id INTEGER NOT NULL DEFAULT 0",
    "network_name TEXT NOT NULL DEFAULT ''",  "duration_ms INTEGER NOT NULL DEFAULT 0",
    "acked INTEGER NOT NULL DEFAULT 0",       "volume INTEGER NOT NULL DEFAULT 0",
    "file_tags TEXT NOT NULL DEFAULT ''",     "template_tags TEXT NOT NULL DEFAULT ''",
    "selection_tag TEXT NOT NULL DEFAULT ''", "playlist_id INTEGER NOT NULL DEFAULT 0",
    "is_exact_time INTEGER NOT NULL DEFAULT 0", "exact_time_target TEXT NOT NULL DEFAULT ''",
    "quota_required INTEGER NOT NULL DEFAULT 0", "quota_actual INTEGER NOT NULL DEFAULT 0",
    "quota_remaining INTEGER NOT NULL DEFAULT 0", "interrupted_by TEXT NOT NULL DEFAULT ''",
    "replay_ref TEXT NOT NULL DEFAULT ''",
};

constexpr const char* kAppEvent = R"sql(
CREATE TABLE IF NOT EXISTS app_event (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL,
  level TEXT NOT NULL DEFAULT 'info',
  category TEXT NOT NULL,
  event TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  file_id INTEGER,
  file_name TEXT,
  details TEXT NOT NULL DEFAULT '{}',
  acked INTEGER NOT NULL DEFAULT 0
);
)sql";

// Rows written before owners existed take the owner of the payload that
// bound the device: the "config" snapshot ("desktopBranding" first for the
// branding). A snapshot row with an empty owner gives the empty owner.
constexpr const char* kBackfill = R"sql(
UPDATE server_identity SET uid = COALESCE((SELECT uid FROM snapshot WHERE endpoint = 'config'), '')
  WHERE uid = '';
UPDATE branding SET uid = COALESCE((SELECT uid FROM snapshot WHERE endpoint = 'desktopBranding'),
                                   (SELECT uid FROM snapshot WHERE endpoint = 'config'), '')
  WHERE uid = '';
UPDATE rotation SET uid = COALESCE((SELECT uid FROM snapshot WHERE endpoint = 'config'), '')
  WHERE uid = '';
)sql";

constexpr const char* kLater = R"sql(
CREATE TABLE IF NOT EXISTS list_learn (
  list TEXT NOT NULL,
  value TEXT NOT NULL,
  learned_at TEXT NOT NULL,
  PRIMARY KEY (list, value)
);
CREATE TABLE IF NOT EXISTS server_push (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  payload BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS server_contact (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  at_ms INTEGER NOT NULL
);
)sql";

// Queue reads and prunes order by these; without them every flush and every
// acknowledgement would scan the whole queue.
constexpr const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS playback_log_order ON playback_log (played_at, id);
CREATE INDEX IF NOT EXISTS playback_log_unacked ON playback_log (acked, played_at, id);
CREATE INDEX IF NOT EXISTS app_event_unacked ON app_event (acked, id);
)sql";

}  // namespace

Result<> RadioDB::migrate(sql::Conn& db) {
  if (auto r = db.Exec(kBaseSchema); !r) return Wrap("schema", r.error());
  // Adding a column that a newer file already has fails; that is the
  // harmless case, so these failures are not reported.
  for (const char* col : kPlayLogColumns) {
    IgnoreError(db.Exec(std::string("ALTER TABLE playback_log ADD COLUMN ") + col));
  }
  if (auto r = db.Exec(kAppEvent); !r) Logf("radio.db", "schema step: {}", r.error());
  IgnoreError(db.Exec("ALTER TABLE app_event ADD COLUMN acked INTEGER NOT NULL DEFAULT 0"));
  for (const char* table : {"snapshot", "server_identity", "branding", "rotation"}) {
    IgnoreError(db.Exec(std::string("ALTER TABLE ") + table + " ADD COLUMN uid TEXT NOT NULL DEFAULT ''"));
  }
  // The later steps are kept going past a failure, as before: the tables
  // they touch answer as empty, and the log says why.
  for (const char* step : {kBackfill, kLater, kIndexes}) {
    if (auto r = db.Exec(step); !r) Logf("radio.db", "schema step: {}", r.error());
  }
  return {};
}

}  // namespace radio
