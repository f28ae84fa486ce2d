// The report queues (plays and application events) and the cache indexes of
// media and speech containers.
#include <fmt/format.h>

#include "internal/base/unicode.h"
#include "storage/radio_db.h"
#include "storage/radio_db_rows.h"

namespace radio {
namespace {

// Acknowledged rows kept for the page's timeline and for diagnosis.
constexpr int kPlayLogWindow = 20;
constexpr int kEventWindow = 500;

constexpr const char* kPlayLogColumns =
    "id, played_at, media_id, filename, source, outcome, kind, reservation_id, store_id, store_name, "
    "network_id, network_name, duration_ms, volume, file_tags, template_tags, selection_tag, playlist_id, "
    "is_exact_time, exact_time_target, quota_required, quota_actual, quota_remaining, interrupted_by, "
    "replay_ref";

}  // namespace

std::string encodeStringSlice(const std::vector<std::string>& list) {
  if (list.empty()) return {};
  try {
    return nlohmann::json(list).dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::optional<std::vector<std::string>> decodeStringSlice(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return std::nullopt;
  auto j = nlohmann::json::parse(t, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : j) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// ---- cache indexes ----

Result<> RadioDB::UpsertMedia(const MediaRow& row) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO media_cache (file_id, checksum, md5, path, integrity) VALUES (?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT (file_id) DO UPDATE SET checksum = excluded.checksum, md5 = excluded.md5, "
               "path = excluded.path, integrity = excluded.integrity");
  st.BindAll(row.FileID, row.Checksum, row.MD5, row.Path, row.Integrity);
  if (auto r = st.Run(); !r) return r;
  return persist();
}

Result<int64_t> RadioDB::UpsertMediaRows(const std::vector<MediaRow>& rows) {
  if (missing() || rows.empty()) return int64_t{0};
  std::lock_guard lock(mu_);
  int64_t written = 0;
  {
    sql::Tx tx(db_);
    if (tx.BeginError()) return Fail(*tx.BeginError());
    // The upsert leaves an identical row alone, so a list that is already
    // indexed costs no write and no write-back.
    sql::Stmt st(db_,
                 "INSERT INTO media_cache (file_id, checksum, md5, path, integrity) VALUES (?1, ?2, ?3, ?4, ?5) "
                 "ON CONFLICT (file_id) DO UPDATE SET checksum = excluded.checksum, md5 = excluded.md5, "
                 "path = excluded.path, integrity = excluded.integrity "
                 "WHERE checksum IS NOT excluded.checksum OR md5 IS NOT excluded.md5 "
                 "OR path IS NOT excluded.path OR integrity IS NOT excluded.integrity");
    if (st.PrepareError()) return Fail(*st.PrepareError());
    for (const MediaRow& row : rows) {
      st.Reset();
      st.BindAll(row.FileID, row.Checksum, row.MD5, row.Path, row.Integrity);
      if (auto r = st.Run(); !r) return Fail(r.error());
      written += db_.Changes();
    }
    if (written == 0) return written;
    if (auto r = tx.Commit(); !r) return Fail(r.error());
  }
  if (auto r = persist(); !r) return Fail(r.error());
  return written;
}

std::optional<MediaRow> RadioDB::GetMedia(int64_t fileID) {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT file_id, checksum, md5, path, integrity FROM media_cache WHERE file_id = ?1");
  st.Bind(1, fileID);
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  MediaRow m;
  if (!sql::readInto(st, 0, m.FileID, m.Checksum, m.MD5, m.Path, m.Integrity)) return std::nullopt;
  return m;
}

void RadioDB::DeleteMedia(int64_t fileID) {
  if (missing()) return;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "DELETE FROM media_cache WHERE file_id = ?1");
  (void)st.Bind(1, fileID).Run();
  (void)persist();
}

std::vector<MediaRow> RadioDB::ListMedia() {
  std::vector<MediaRow> out;
  if (missing()) return out;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT file_id, checksum, md5, path, integrity FROM media_cache ORDER BY file_id");
  for (;;) {
    auto row = st.Step();
    if (!row || !*row) break;
    MediaRow m;
    if (sql::readInto(st, 0, m.FileID, m.Checksum, m.MD5, m.Path, m.Integrity)) out.push_back(std::move(m));
  }
  return out;
}

Result<> RadioDB::UpsertTTS(std::string_view hash, std::string_view md5, std::string_view path,
                            std::string_view integrity) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO tts_cache (hash, md5, path, integrity) VALUES (?1, ?2, ?3, ?4) "
               "ON CONFLICT (hash) DO UPDATE SET md5 = excluded.md5, path = excluded.path, "
               "integrity = excluded.integrity");
  st.BindAll(hash, md5, path, integrity);
  if (auto r = st.Run(); !r) return r;
  return persist();
}

std::optional<TTSRow> RadioDB::GetTTS(std::string_view hash) {
  if (missing()) return std::nullopt;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "SELECT md5, path, integrity FROM tts_cache WHERE hash = ?1");
  st.Bind(1, hash);
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  TTSRow t;
  if (!sql::readInto(st, 0, t.md5, t.path, t.integrity)) return std::nullopt;
  return t;
}

void RadioDB::DeleteTTS(std::string_view hash) {
  if (missing()) return;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, "DELETE FROM tts_cache WHERE hash = ?1");
  (void)st.Bind(1, hash).Run();
  (void)persist();
}

// ---- play log ----

Result<> RadioDB::EnqueuePlayLog(const PlayLogRow& r) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "INSERT INTO playback_log (played_at, media_id, filename, source, outcome, kind, reservation_id, "
               "store_id, store_name, network_id, network_name, duration_ms, volume, file_tags, template_tags, "
               "selection_tag, playlist_id, is_exact_time, exact_time_target, quota_required, quota_actual, "
               "quota_remaining, interrupted_by, replay_ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
               "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)");
  st.BindAll(storedTime(r.PlayedAt), r.MediaID, r.Filename, r.Source, r.Outcome, r.Kind, r.ReservationID,
             r.StoreID, r.StoreName, r.NetworkID, r.NetworkName, r.DurationMs, r.Volume,
             encodeStringSlice(r.FileTags), encodeStringSlice(r.TemplateTags), r.SelectionTag, r.PlaylistID,
             int64_t{r.ExactTime ? 1 : 0}, r.ExactTimeTarget, r.QuotaRequired, r.QuotaActual, r.QuotaRemaining,
             r.InterruptedBy, r.ReplayRef);
  if (auto res = st.Run(); !res) return res;
  return persist();
}

std::vector<PlayLogRow> RadioDB::listPlayLogs(bool unackedOnly) {
  std::vector<PlayLogRow> out;
  if (missing()) return out;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_, fmt::format("SELECT {} FROM playback_log {} ORDER BY played_at, id", kPlayLogColumns,
                                unackedOnly ? "WHERE acked = 0" : ""));
  for (;;) {
    auto row = st.Step();
    if (!row || !*row) break;
    PlayLogRow r;
    std::string playedAt, fileTags, templateTags;
    int64_t exact = 0;
    if (!sql::readInto(st, 0, r.ID, playedAt, r.MediaID, r.Filename, r.Source, r.Outcome, r.Kind, r.ReservationID,
                       r.StoreID, r.StoreName, r.NetworkID, r.NetworkName, r.DurationMs, r.Volume, fileTags,
                       templateTags, r.SelectionTag, r.PlaylistID, exact, r.ExactTimeTarget, r.QuotaRequired,
                       r.QuotaActual, r.QuotaRemaining, r.InterruptedBy, r.ReplayRef)) {
      continue;
    }
    r.PlayedAt = parseStoredTime(playedAt);
    r.FileTags = decodeStringSlice(fileTags).value_or(std::vector<std::string>{});
    r.TemplateTags = decodeStringSlice(templateTags).value_or(std::vector<std::string>{});
    r.ExactTime = exact != 0;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<PlayLogRow> RadioDB::ListUnackedPlayLogs() { return listPlayLogs(true); }
std::vector<PlayLogRow> RadioDB::ListPlayLogs() { return listPlayLogs(false); }

Result<> RadioDB::AckPlayLogs(const std::vector<int64_t>& ids) {
  if (missing() || ids.empty()) return {};
  std::lock_guard lock(mu_);
  // One transaction and one write-back for the whole batch: every write
  // rewrites the whole sealed file.
  sql::Tx tx(db_);
  if (tx.BeginError()) return Fail(*tx.BeginError());
  sql::Stmt st(db_, "UPDATE playback_log SET acked = 1 WHERE id = ?1");
  for (int64_t id : ids) {
    if (auto r = st.Reset().Bind(1, id).Run(); !r) {
      // Acknowledgements made so far stay; they are sealed with the next write.
      (void)tx.Commit();
      return r;
    }
  }
  // The newest rows stay, acknowledged or not; unacknowledged rows never go.
  sql::Stmt prune(db_, fmt::format("DELETE FROM playback_log WHERE acked != 0 AND id NOT IN "
                                   "(SELECT id FROM playback_log ORDER BY played_at DESC, id DESC LIMIT {})",
                                   kPlayLogWindow));
  if (auto r = prune.Run(); !r) {
    (void)tx.Commit();
    return r;
  }
  if (auto r = tx.Commit(); !r) return r;
  return persist();
}

// ---- application events ----

void RadioDB::LogEvent(std::string_view level, std::string_view category, std::string_view event,
                       std::string_view message, int64_t fileID, std::string_view fileName,
                       const nlohmann::json* details) {
  if (missing()) return;
  AppEventRow row;
  row.Level = level;
  row.Category = category;
  row.Event = event;
  row.Message = message;
  row.FileID = fileID;
  row.FileName = fileName;
  row.Details = "{}";
  if (details != nullptr && details->is_object()) {
    try {
      row.Details = details->dump();  // keys in ascending byte order
    } catch (const nlohmann::json::exception&) {
      row.Details = "{}";
    }
  }
  (void)EnqueueAppEvent(row);
}

Result<> RadioDB::pruneEvents() {
  sql::Stmt prune(db_, fmt::format("DELETE FROM app_event WHERE acked != 0 AND id NOT IN "
                                   "(SELECT id FROM app_event ORDER BY id DESC LIMIT {})",
                                   kEventWindow));
  return prune.Run();
}

Result<> RadioDB::EnqueueAppEvent(const AppEventRow& row) {
  if (missing()) return {};
  std::lock_guard lock(mu_);
  sql::Tx tx(db_);
  if (tx.BeginError()) return Fail(*tx.BeginError());
  sql::Stmt st(db_,
               "INSERT INTO app_event (created_at, level, category, event, message, file_id, file_name, details, "
               "acked) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)");
  st.BindAll(storedTime(row.CreatedAt.IsZero() ? LocalNow() : row.CreatedAt), row.Level, row.Category, row.Event,
             row.Message, row.FileID, row.FileName, row.Details.empty() ? std::string("{}") : row.Details);
  if (auto r = st.Run(); !r) return r;
  (void)pruneEvents();
  if (auto r = tx.Commit(); !r) return r;
  return persist();
}

std::vector<AppEventRow> RadioDB::ListAppEvents() {
  std::vector<AppEventRow> out;
  if (missing()) return out;
  std::lock_guard lock(mu_);
  sql::Stmt st(db_,
               "SELECT id, created_at, level, category, event, message, file_id, file_name, details "
               "FROM app_event WHERE acked = 0 ORDER BY id");
  for (;;) {
    auto row = st.Step();
    if (!row || !*row) break;
    AppEventRow e;
    std::string createdAt;
    if (!sql::readInto(st, 0, e.ID, createdAt, e.Level, e.Category, e.Event, e.Message)) continue;
    if (!st.IsNull(6)) {
      auto id = sql::readInt(st, 6);
      if (!id) continue;
      e.FileID = *id;
    }
    e.FileName = sql::readText(st, 7).value_or("");
    auto details = sql::readText(st, 8);
    if (!details) continue;
    e.Details = std::move(*details);
    e.CreatedAt = parseStoredTime(createdAt);
    out.push_back(std::move(e));
  }
  return out;
}

Result<> RadioDB::DeleteAppEvents(const std::vector<int64_t>& ids) {
  if (missing() || ids.empty()) return {};
  std::lock_guard lock(mu_);
  sql::Tx tx(db_);
  if (tx.BeginError()) return Fail(*tx.BeginError());
  sql::Stmt st(db_, "UPDATE app_event SET acked = 1 WHERE id = ?1");
  for (int64_t id : ids) {
    if (auto r = st.Reset().Bind(1, id).Run(); !r) {
      (void)tx.Commit();
      return r;
    }
  }
  (void)pruneEvents();
  if (auto r = tx.Commit(); !r) return r;
  return persist();
}

}  // namespace radio
