// The session's reports: play-log batches with their acknowledgements, the
// heartbeat and the data requests.

#include "serverlink/reports.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/update/offer.h"
#include "playback/player.h"
#include "playback/programhub.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"
#include "serverlink/radio_sync.h"
#include "serverlink/store_failure.h"
#include "serverlink/ws_conn.h"
#include "storage/bootlog.h"
#include "storage/catalog.h"

namespace radio {
namespace {

constexpr size_t kMaxBatch = 500;
// How long a play-log batch may wait for its acknowledgement before it goes
// again.
constexpr Duration kAckWait = std::chrono::seconds(60);

bool isMusicKind(std::string_view normalized) {
  return normalized == "music" || normalized == "musica" || normalized == "musical";
}

// A whole decimal number; 0 when the text is not one.
int64_t decimalID(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

std::string nanoBatchID(std::string_view prefix, Time t) {
  __int128 ns = static_cast<__int128>(t.UnixSeconds()) * 1000000000 + t.Nanosecond();
  return fmt::format("{}{}", prefix, static_cast<int64_t>(ns));
}

std::string playLogFileType(const PlayLogRow& row) {
  const std::string kind = LowerASCII(TrimASCII(row.Kind));
  const std::string source = UpperASCII(row.Source);
  if (kind == "call" || source.starts_with("CALL")) return "call";
  if (kind == "deskapp" || source == "DESKAPP") return "deskapp";
  const std::string norm = core::NormalizeKind(row.Kind);
  if (norm == "spot" || norm == "audioads" || norm == "comercial") return "spot";
  if (isMusicKind(norm)) return "music";
  if (source.find("COMMERCIAL") != std::string::npos || source == "EXACT_TIME") return "spot";
  return "music";
}

nlohmann::json playLogPayload(const PlayLogRow& row, Time now) {
  int64_t ts = row.PlayedAt.IsZero() ? 0 : row.PlayedAt.UnixMilli();
  if (ts <= 0) ts = now.UnixMilli();
  const bool completed = UpperASCII(row.Outcome) == "COMPLETED";
  nlohmann::json m{
      {"id", row.ID},
      {"timestamp", ts},
      {"fileId", decimalID(row.MediaID)},
      {"fileName", row.Filename},
      {"fileType", playLogFileType(row)},
      {"source", row.Source},
      {"completed", completed},
      {"duration", row.DurationMs},
      {"volume", row.Volume},
      {"completionPercent", completed ? 100 : 0},
      {"storeId", row.StoreID},
      {"storeName", row.StoreName},
  };
  if (row.NetworkID > 0) m["networkId"] = row.NetworkID;
  if (!row.NetworkName.empty()) m["networkName"] = row.NetworkName;
  if (!row.FileTags.empty()) m["fileTags"] = row.FileTags;
  if (!row.TemplateTags.empty()) m["templateTags"] = row.TemplateTags;
  if (!row.SelectionTag.empty()) m["selectionTag"] = row.SelectionTag;
  if (row.PlaylistID > 0) m["playlistId"] = row.PlaylistID;
  if (row.ExactTime) {
    m["isExactTimeSpot"] = true;
    if (!row.ExactTimeTarget.empty()) m["exactTimeTarget"] = row.ExactTimeTarget;
  }
  if (row.QuotaRequired > 0) {
    m["requiredPlaysQuota"] = row.QuotaRequired;
    m["requiredPlaysActual"] = row.QuotaActual;
    m["requiredPlaysRemaining"] = row.QuotaRemaining;
  }
  if (!row.InterruptedBy.empty()) m["interruptedBy"] = row.InterruptedBy;
  return m;
}

bool heartbeatDue(std::optional<Context::Clock::time_point> last, Context::Clock::time_point now,
                  Duration interval, bool force) {
  if (force || !last) return true;
  return now - *last >= interval;
}

std::pair<std::vector<int64_t>, std::vector<int64_t>> heartbeatFileIDs(
    const std::vector<core::MediaSchedule>& media, const std::function<bool(std::string_view)>& filter) {
  std::vector<int64_t> music, spots;
  for (const auto& m : media) {
    if (filter && !filter(m.ID)) continue;
    const int64_t id = decimalID(m.ID);
    if (id <= 0) continue;
    (isMusicKind(core::NormalizeKind(m.Kind)) ? music : spots).push_back(id);
  }
  std::sort(music.begin(), music.end());
  std::sort(spots.begin(), spots.end());
  return {std::move(music), std::move(spots)};
}

std::optional<nlohmann::json> buildHeartbeat(const heartbeatInput& in, Time now) {
  if (in.storeID <= 0) return std::nullopt;
  std::string name = TrimASCII(in.storeName);
  if (name.empty()) name = fmt::format("Loja {}", in.storeID);
  nlohmann::json m{
      {"type", "heartbeat"},
      {"hardwareUUID", in.uid},
      {"uuid", in.uid},
      {"timestamp", now.UnixMilli()},
      {"storeId", in.storeID},
      {"storeName", name},
      {"networkId", in.networkID},
      {"networkName", in.networkName},
      {"appVersion", appVersion},
      {"playerType", clientKind()},
      {"uptimeSeconds", std::max<int64_t>(0, in.uptimeSeconds)},
      {"musicFiles", nlohmann::json::array()},
      {"spotFiles", nlohmann::json::array()},
      {"isPlaying", in.playing},
      {"volume", in.volume},
      {"muted", in.muted},
  };
  for (int64_t id : in.music) m["musicFiles"].push_back(id);
  for (int64_t id : in.spots) m["spotFiles"].push_back(id);
  if (in.fileID > 0) {
    nlohmann::json cur{{"fileId", in.fileID}, {"fileName", in.fileName}, {"position", in.positionMs}};
    if (in.durationMs > 0) cur["duration"] = in.durationMs;
    m["currentlyPlaying"] = std::move(cur);
  }
  return m;
}

// ---- the session's side ----

void sessionReports::flushPlayLogs(const std::shared_ptr<wsConn>& c) {
  sessionWiring& w = p_.wiring;
  if (!w.rdb || !c || !p_.link.registered()) return;
  auto lock = p_.link.lockWrites();
  if (p_.link.leaving(c)) return;
  const auto mono = w.steadyNow();
  if (!pendingLogIDs_.empty()) {
    // A server that lost the batch (a backend restarted behind a link that
    // stayed up) would otherwise hold every later play until the link
    // drops; it already copes with rows sent twice.
    if (mono - pendingLogSentAt_ < kAckWait) return;
    w.trace.Event("wss.playback_logs_resend", {{"rows", pendingLogIDs_.size()},
                                               {"waitedSec", std::chrono::duration_cast<std::chrono::seconds>(
                                                                 mono - pendingLogSentAt_).count()}});
    pendingLogIDs_.clear();
  }
  if (mono < logBackoffUntil_) return;
  const Time t = w.now();
  auto rows = w.rdb->Queues().ListUnackedPlayLogs(kMaxBatch);
  if (rows.empty()) return;
  nlohmann::json logs = nlohmann::json::array();
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    logs.push_back(playLogPayload(row, t));
    ids.push_back(row.ID);
  }
  auto m = p_.link.envelope("playback_logs");
  m["batchId"] = nanoBatchID("poc-", LocalNow());
  m["logs"] = std::move(logs);
  std::string text = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A failed write records nothing: the rows go again with a later batch.
  if (!c->WriteText(text)) return;
  pendingLogIDs_ = std::move(ids);
  pendingLogSentAt_ = mono;
}

void sessionReports::NotifyPlayLog() {
  bool idle = false;
  if (!logFlushing_.compare_exchange_strong(idle, true)) return;
  std::lock_guard lock(flushTaskMu_);
  // The previous task has cleared logFlushing_, so it is ending.
  if (flushTask_.joinable()) flushTask_.join();
  flushTask_ = std::thread([this] {
    flushPlayLogs(p_.link.current());
    logFlushing_ = false;
  });
}

void sessionReports::joinFlush() {
  std::lock_guard lock(flushTaskMu_);
  if (flushTask_.joinable()) flushTask_.join();
}

void sessionReports::connectionOpened() {
  auto lock = p_.link.lockWrites();
  pendingLogIDs_.clear();
  pendingEventIDs_.clear();
}

void sessionReports::playLogsAcked(const std::shared_ptr<wsConn>& c, const std::vector<int64_t>& ids) {
  sessionWiring& w = p_.wiring;
  // An acknowledgement the disk refuses leaves the rows unacknowledged:
  // they go again, after the same pause as an empty acknowledgement, so a
  // failing disk does not turn into a resend loop.
  const bool stored =
      ids.empty() || !w.rdb || noteStored(&w.trace, "play-log acknowledgement", w.rdb->Queues().AckPlayLogsUnsealed(ids));
  {
    auto lock = p_.link.lockWrites();
    pendingLogIDs_.clear();
    if (ids.empty() || !stored) logBackoffUntil_ = w.steadyNow() + std::chrono::seconds(30);
  }
  flushPlayLogs(c);
  // Sealed while the next batch travels: sealing rewrites the whole
  // database, and a backlog drains at the pace of the two run one after
  // the other. A seal that fails pauses batches like a refused write.
  if (!ids.empty() && stored && w.rdb && !noteStored(&w.trace, "play-log acknowledgement", w.rdb->WriteBackPending())) {
    auto lock = p_.link.lockWrites();
    logBackoffUntil_ = w.steadyNow() + std::chrono::seconds(30);
  }
}

void sessionReports::eventsAcked(const std::vector<int64_t>& ids) {
  sessionWiring& w = p_.wiring;
  if (!ids.empty() && w.rdb) noteStored(&w.trace, "application-event acknowledgement", w.rdb->Queues().DeleteAppEvents(ids));
  auto lock = p_.link.lockWrites();
  pendingEventIDs_.clear();
}

void sessionReports::dropLogBatch() {
  auto lock = p_.link.lockWrites();
  pendingLogIDs_.clear();
}

bool sessionReports::batchInFlight() {
  auto lock = p_.link.tryLockWrites();
  if (!lock.owns_lock()) return true;
  return !pendingLogIDs_.empty() || !pendingEventIDs_.empty();
}

void sessionReports::maybeHeartbeat(const std::shared_ptr<wsConn>& c, bool force) {
  if (!c) return;
  sessionWiring& w = p_.wiring;
  const Time t = w.now();
  const auto mono = w.steadyNow();
  {
    std::lock_guard lock(hbMu_);
    if (!heartbeatDue(lastHeartbeat_, mono, std::chrono::minutes(5), force)) return;
  }
  heartbeatInput in;
  in.uid = w.uid;
  if (w.rdb) {
    auto id = w.rdb->Server().LoadServerIdentity();
    in.storeID = id.StoreID;
    in.storeName = id.StoreName;
    in.networkID = id.NetworkID;
    in.networkName = id.NetworkName;
  }
  if (w.hub) {
    auto snap = w.hub->Snapshot();
    if (snap.media) {
      std::function<bool(std::string_view)> filter;
      if (w.catalog) filter = [&w](std::string_view id) { return w.catalog->HasID(id); };
      std::tie(in.music, in.spots) = heartbeatFileIDs(*snap.media, filter);
    }
  }
  in.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(mono - w.startedSteady).count();
  if (w.player) {
    auto live = w.player->heartbeatLive();
    in.fileID = live.FileID;
    in.fileName = live.FileName;
    in.positionMs = live.PositionMs;
    in.durationMs = live.DurationMs;
    in.playing = live.IsPlaying;
    in.volume = live.Volume;
    in.muted = live.Muted;
  }
  auto m = buildHeartbeat(in, t);
  if (!m || !p_.link.send(c, *m)) return;
  {
    std::lock_guard lock(hbMu_);
    lastHeartbeat_ = mono;
  }
  if (w.trace) {
    w.trace.Event("wss.heartbeat", {{"storeId", in.storeID},
                                    {"music", in.music.size()},
                                    {"spots", in.spots.size()},
                                    {"playing", in.playing}});
  }
}

void sessionReports::requestCatalogRefresh(const std::shared_ptr<wsConn>& c) {
  for (std::string_view ep : {"config", "playlist", "files", "desktopBranding"}) (void)p_.link.getData(c, ep);
  (void)p_.link.getDeskAppUI(c);
}

Result<> sessionReports::getAppUpdateDeskApp(const std::shared_ptr<wsConn>& c) {
  auto m = p_.link.envelope("getAppUpdateDeskApp");
  m["currentVersion"] = appVersion;
  m["os"] = update::kOS;
  m["arch"] = update::kArch;
  m["packageKind"] = update::PackageKind;
  return p_.link.send(c, m);
}

}  // namespace radio
