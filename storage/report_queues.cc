// The report queues: play records and application events.
#include "storage/report_queues.h"

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"
#include "storage/db_rows.h"
#include "storage/radio_db.h"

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
  auto parsed = json::Parse(t);
  if (!parsed) {
    if (json::TooDeep(parsed.error())) LogPlain(fmt::format("report queue: {}", parsed.error()));
    return std::nullopt;
  }
  const nlohmann::json& j = *parsed;
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : j) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}


Result<> ReportQueues::EnqueuePlayLog(const PlayLogRow& r, bool* inserted) {
  if (inserted != nullptr) *inserted = false;
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  if (auto res = insertPlayLog(s, r); !res) return res;
  if (inserted != nullptr) *inserted = true;
  return s.WriteBack();
}

Result<> ReportQueues::insertPlayLog(DBConn::Locked& s, const PlayLogRow& r) {
  {
    // The id this row takes is covered by the mark outside radio.db first,
    // so no start after a heal can hand it out again.
    sql::Stmt next(s.Conn(),
                   "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'playback_log'), 0), "
                   "COALESCE((SELECT MAX(id) FROM playback_log), 0)) + 1");
    auto row = next.Step();
    if (!row) return Fail(row.error());
    if (!*row) return Fail("play log: next id unknown");
    if (auto res = s.CoverPlayID(next.Int(0)); !res) return res;
  }
  sql::Stmt st(s.Conn(),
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
  return st.Run();
}

std::vector<PlayLogRow> ReportQueues::listPlayLogs(bool unackedOnly, size_t limit) {
  std::vector<PlayLogRow> out;
  if (conn_.Missing()) return out;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), fmt::format("SELECT {} FROM playback_log {} ORDER BY played_at, id{}", kPlayLogColumns,
                                     unackedOnly ? "WHERE acked = 0" : "",
                                     limit > 0 ? fmt::format(" LIMIT {}", limit) : ""));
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

std::vector<PlayLogRow> ReportQueues::ListUnackedPlayLogs() { return listPlayLogs(true); }
std::vector<PlayLogRow> ReportQueues::ListUnackedPlayLogs(size_t limit) { return listPlayLogs(true, limit); }

std::vector<PlayLogRow> ReportQueues::ListPlayLogs() { return listPlayLogs(false); }


Result<> ReportQueues::AckPlayLogs(const std::vector<int64_t>& ids) { return ackPlayLogs(ids, true); }

Result<> ReportQueues::AckPlayLogsUnsealed(const std::vector<int64_t>& ids) { return ackPlayLogs(ids, false); }

Result<> ReportQueues::ackPlayLogs(const std::vector<int64_t>& ids, bool writeBack) {
  if (conn_.Missing() || ids.empty()) return {};
  auto s = conn_.Lock();
  // One transaction and one write-back for the whole batch: every write
  // rewrites the whole sealed file.
  sql::Tx tx(s.Conn());
  if (tx.BeginError()) return Fail(*tx.BeginError());
  sql::Stmt st(s.Conn(), "UPDATE playback_log SET acked = 1 WHERE id = ?1");
  for (int64_t id : ids) {
    if (auto r = st.Reset().Bind(1, id).Run(); !r) {
      // Acknowledgements made so far stay; they are sealed with the next write.
      IgnoreError(tx.Commit());
      return r;
    }
  }
  // The newest rows stay, acknowledged or not; unacknowledged rows never go.
  sql::Stmt prune(s.Conn(), fmt::format("DELETE FROM playback_log WHERE acked != 0 AND id NOT IN "
                                   "(SELECT id FROM playback_log ORDER BY played_at DESC, id DESC LIMIT {})",
                                   kPlayLogWindow));
  if (auto r = prune.Run(); !r) {
    IgnoreError(tx.Commit());
    return r;
  }
  if (auto r = tx.Commit(); !r) return r;
  if (!writeBack) {
    s.MarkUnsealed();
    return {};
  }
  return s.WriteBack();
}


void ReportQueues::LogEvent(std::string_view level, std::string_view category, std::string_view event,
                       std::string_view message, int64_t fileID, std::string_view fileName,
                       const nlohmann::json* details) {
  if (conn_.Missing()) return;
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
  if (auto r = EnqueueAppEvent(row); !r) Logf("radio.db", "queue event {}: {}", event, r.error());
}

Result<> ReportQueues::pruneEvents(sql::Conn& c) {
  sql::Stmt prune(c, fmt::format("DELETE FROM app_event WHERE acked != 0 AND id NOT IN "
                                   "(SELECT id FROM app_event ORDER BY id DESC LIMIT {})",
                                   kEventWindow));
  return prune.Run();
}

Result<> ReportQueues::EnqueueAppEvent(const AppEventRow& row) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Tx tx(s.Conn());
  if (tx.BeginError()) return Fail(*tx.BeginError());
  sql::Stmt st(s.Conn(),
               "INSERT INTO app_event (created_at, level, category, event, message, file_id, file_name, details, "
               "acked) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)");
  st.BindAll(storedTime(row.CreatedAt.IsZero() ? LocalNow() : row.CreatedAt), row.Level, row.Category, row.Event,
             row.Message, row.FileID, row.FileName, row.Details.empty() ? std::string("{}") : row.Details);
  if (auto r = st.Run(); !r) return r;
  // Pruning is housekeeping: a failed prune leaves old rows for the next one.
  IgnoreError(pruneEvents(s.Conn()));
  if (auto r = tx.Commit(); !r) return r;
  return s.WriteBack();
}

std::vector<AppEventRow> ReportQueues::ListAppEvents() {
  std::vector<AppEventRow> out;
  if (conn_.Missing()) return out;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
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

Result<> ReportQueues::DeleteAppEvents(const std::vector<int64_t>& ids) {
  if (conn_.Missing() || ids.empty()) return {};
  auto s = conn_.Lock();
  sql::Tx tx(s.Conn());
  if (tx.BeginError()) return Fail(*tx.BeginError());
  sql::Stmt st(s.Conn(), "UPDATE app_event SET acked = 1 WHERE id = ?1");
  for (int64_t id : ids) {
    if (auto r = st.Reset().Bind(1, id).Run(); !r) {
      IgnoreError(tx.Commit());
      return r;
    }
  }
  // Pruning is housekeeping: a failed prune leaves old rows for the next one.
  IgnoreError(pruneEvents(s.Conn()));
  if (auto r = tx.Commit(); !r) return r;
  return s.WriteBack();
}

}  // namespace radio
