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
#include "serverlink/radio_sync.h"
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

void RadioSync::flushPlayLogs(const std::shared_ptr<wsConn>& c) {
  if (!wiring_.rdb || !c || !link_.registered()) return;
  auto lock = link_.lockWrites();
  if (link_.leaving(c)) return;
  const auto mono = steadyNow();
  if (!pendingLogIDs.empty()) {
    // A server that lost the batch (a backend restarted behind a link that
    // stayed up) would otherwise hold every later play until the link
    // drops; it already copes with rows sent twice.
    if (mono - pendingLogSentAt < kAckWait) return;
    wiring_.trace.Event("wss.playback_logs_resend", {{"rows", pendingLogIDs.size()},
                                             {"waitedSec", std::chrono::duration_cast<std::chrono::seconds>(
                                                               mono - pendingLogSentAt).count()}});
    pendingLogIDs.clear();
  }
  if (mono < logBackoffUntil) return;
  const Time t = now();
  auto rows = wiring_.rdb->Queues().ListUnackedPlayLogs(kMaxBatch);
  if (rows.empty()) return;
  nlohmann::json logs = nlohmann::json::array();
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    logs.push_back(playLogPayload(row, t));
    ids.push_back(row.ID);
  }
  auto m = envelope("playback_logs");
  m["batchId"] = nanoBatchID("poc-", LocalNow());
  m["logs"] = std::move(logs);
  std::string text = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A failed write records nothing: the rows go again with a later batch.
  if (!c->WriteText(text)) return;
  pendingLogIDs = std::move(ids);
  pendingLogSentAt = mono;
}

void RadioSync::NotifyPlayLog() {
  bool idle = false;
  if (!logFlushing.compare_exchange_strong(idle, true)) return;
  std::lock_guard lock(flushTaskMu);
  // The previous task has cleared logFlushing, so it is ending.
  if (flushTask.joinable()) flushTask.join();
  flushTask = std::thread([this] {
    flushPlayLogs(currentConn());
    logFlushing = false;
  });
}

void RadioSync::maybeHeartbeat(const std::shared_ptr<wsConn>& c, bool force) {
  if (!c) return;
  const Time t = now();
  const auto mono = steadyNow();
  {
    std::lock_guard lock(hbMu);
    if (!heartbeatDue(lastHeartbeat, mono, std::chrono::minutes(5), force)) return;
  }
  heartbeatInput in;
  in.uid = wiring_.uid;
  if (wiring_.rdb) {
    auto id = wiring_.rdb->Server().LoadServerIdentity();
    in.storeID = id.StoreID;
    in.storeName = id.StoreName;
    in.networkID = id.NetworkID;
    in.networkName = id.NetworkName;
  }
  if (wiring_.hub) {
    auto snap = wiring_.hub->Snapshot();
    if (snap.media) {
      std::function<bool(std::string_view)> filter;
      if (wiring_.catalog) filter = [this](std::string_view id) { return wiring_.catalog->HasID(id); };
      std::tie(in.music, in.spots) = heartbeatFileIDs(*snap.media, filter);
    }
  }
  in.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(mono - wiring_.startedSteady).count();
  if (wiring_.player) {
    auto live = wiring_.player->heartbeatLive();
    in.fileID = live.FileID;
    in.fileName = live.FileName;
    in.positionMs = live.PositionMs;
    in.durationMs = live.DurationMs;
    in.playing = live.IsPlaying;
    in.volume = live.Volume;
    in.muted = live.Muted;
  }
  auto m = buildHeartbeat(in, t);
  if (!m || !send(c, *m)) return;
  {
    std::lock_guard lock(hbMu);
    lastHeartbeat = mono;
  }
  if (wiring_.trace) {
    wiring_.trace.Event("wss.heartbeat", {{"storeId", in.storeID},
                                  {"music", in.music.size()},
                                  {"spots", in.spots.size()},
                                  {"playing", in.playing}});
  }
}

void RadioSync::requestCatalogRefresh(const std::shared_ptr<wsConn>& c) {
  for (std::string_view ep : {"config", "playlist", "files", "desktopBranding"}) (void)link_.getData(c, ep);
  (void)link_.getDeskAppUI(c);
}

Result<> RadioSync::getAppUpdateDeskApp(const std::shared_ptr<wsConn>& c) {
  auto m = envelope("getAppUpdateDeskApp");
  m["currentVersion"] = appVersion;
  m["os"] = update::kOS;
  m["arch"] = update::kArch;
  m["packageKind"] = update::PackageKind;
  return send(c, m);
}

}  // namespace radio
