// Data pushes of the server ("config", "playlist", "files",
// "desktopBranding"): checked, stored as this device's snapshots and applied
// to the store binding, the programme hub, the downloads and the branding.

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"
#include "playback/player.h"
#include "playback/programhub.h"
#include "serverlink/data_payload.h"
#include "serverlink/radio_sync.h"
#include "serverlink/restore.h"
#include "serverlink/store_failure.h"
#include "storage/digest.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

std::string textMember(const nlohmann::json& msg, std::string_view key) {
  auto it = msg.find(std::string(key));
  if (it == msg.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string hourMinute(const Time& t) {
  auto f = t.Fields();
  return fmt::format("{:02d}:{:02d}", f.hour, f.minute);
}

}  // namespace

bool RadioSync::storeSnapshot(std::string_view endpoint, const nlohmann::json& msg, std::string_view payload,
                              const nlohmann::json& parsed) {
  const std::string p = decodedPayloadDeviceUID(parsed);
  if (!p.empty() && !EqualFold(p, wiring_.uid)) {
    LogPlain(fmt::format("radio sync: ignore {} uid {} (payload {})", endpoint, wiring_.uid, p));
    return false;
  }
  if (!wiring_.rdb) return true;
  std::string hash = textMember(msg, "hash");
  if (hash.empty()) hash = md5Hex(payload);
  // Applied whether the row was written, found unchanged or failed: the
  // radio follows the server even on a database that cannot write.
  noteStored(&wiring_.trace, fmt::format("snapshot {}", endpoint), wiring_.rdb->Server().PutSnapshot(endpoint, hash, payload, wiring_.uid));
  return true;
}

bool RadioSync::keepLastGood(std::string_view endpoint, size_t count) {
  if (count >= 1) return false;
  if (endpoint == "files" && !currentFiles()->empty()) return true;
  if (!wiring_.rdb) return false;
  auto row = wiring_.rdb->Server().GetSnapshot(endpoint);
  if (!row || !snapshotBelongsTo(row->UID, row->Payload, wiring_.uid)) return false;
  if (endpoint == "files") {
    auto list = parseFiles(row->Payload);
    return list && !list->empty();
  }
  if (endpoint == "playlist") {
    auto list = parsePlaylists(row->Payload);
    return list && !list->empty();
  }
  return false;
}

void RadioSync::rememberFiles(const std::vector<ServerMediaFile>& list) {
  auto copy = std::make_shared<const std::vector<ServerMediaFile>>(list);
  std::lock_guard lock(filesMu);
  lastFiles = std::move(copy);
}

mediaList RadioSync::currentFiles() {
  std::lock_guard lock(filesMu);
  return lastFiles ? lastFiles : std::make_shared<const std::vector<ServerMediaFile>>();
}

void RadioSync::hydrateFiles(std::string_view deviceUID) {
  if (auto list = storedFiles(wiring_.rdb.get(), deviceUID)) rememberFiles(*list);
}

void RadioSync::rememberIdentity(int64_t storeID, std::string_view storeName, int64_t networkID,
                                 std::string_view networkName) {
  if (!wiring_.rdb) return;
  ServerIdentity id = wiring_.rdb->Server().LoadServerIdentity();
  if (storeID != 0) id.StoreID = storeID;
  if (!storeName.empty()) id.StoreName = storeName;
  if (networkID != 0) id.NetworkID = networkID;
  if (!networkName.empty()) id.NetworkName = networkName;
  noteStored(&wiring_.trace, "server identity", wiring_.rdb->Server().SaveServerIdentity(id));
}

void RadioSync::forgetBoundCache(std::string_view reason) {
  const ServerIdentity old = wiring_.rdb ? wiring_.rdb->Server().LoadServerIdentity() : ServerIdentity{};
  LogPlain(fmt::format("radio sync: forgetBoundCache reason={} store={} network={}", reason, old.StoreID,
                       old.NetworkID));
  wiring_.trace.Event("forgetBoundCache", {{"reason", reason}, {"storeId", old.StoreID}, {"networkId", old.NetworkID}});
  if (wiring_.player) wiring_.player->DropBoundProgram();
  if (wiring_.rdb) {
    // The snapshots go whatever the identity reset did: kept, they would
    // bring the old store's programme back at the next start.
    noteStored(&wiring_.trace, "identity reset", wiring_.rdb->ClearBoundCache());
    noteStored(&wiring_.trace, "cleared snapshots", wiring_.rdb->Server().ClearSnapshots());
  }
  if (wiring_.branding) wiring_.branding->Apply(Context::Background(), R"({"networkName":null,"logoUrl":null})");
  if (wiring_.hub) wiring_.hub->Clear();
}

void RadioSync::applyConfig(std::string_view payload) {
  auto id = parseServerIdentity(payload);
  if (!id) {
    LogPlain(fmt::format("radio sync: drop malformed config: {}", id.error().Text()));
    return;
  }
  if (id->StoreID == 0) {
    forgetBoundCache("no-store");
    return;
  }
  if (wiring_.rdb && identityRebound(wiring_.rdb->Server().LoadServerIdentity(), *id)) forgetBoundCache("rebound");
  rememberIdentity(id->StoreID, id->StoreName, id->NetworkID, id->NetworkName);
  auto cfg = parseConfig(payload);
  if (!cfg || !wiring_.hub) return;
  wiring_.hub->SetZone(cfg->zone);
  if (!cfg->cadence.empty()) wiring_.hub->SetCadence(cfg->cadence);
  if (cfg->window) wiring_.hub->SetWindow(*cfg->window);
}

Result<> RadioSync::handleData(const Context& ctx, const std::shared_ptr<wsConn>& c, std::string_view message,
                               const nlohmann::json& msg) {
  const std::string endpoint = textMember(msg, "endpoint");
  auto dataIt = msg.find("data");
  const nlohmann::json* data = dataIt == msg.end() ? nullptr : &*dataIt;
  const std::string payload = payloadJSON(data, message);
  // An object member is already decoded; only a payload sent as text needs
  // a second parse (a files list can run to megabytes).
  nlohmann::json fromText;
  bool decoded = true;
  if (data == nullptr || !data->is_object()) {
    auto v = json::Parse(payload);
    decoded = v.has_value();
    if (v) fromText = std::move(*v);
  }
  const nlohmann::json& parsed = data != nullptr && data->is_object() ? *data : fromText;
  if (!decoded || !usablePayloadValue(endpoint, wiring_.uid, parsed)) {
    LogPlain(fmt::format("radio sync: ignore unusable {} payload", endpoint));
    return {};
  }

  if (endpoint == "files") {
    auto list = parseFilesValue(parsed);
    if (!list) return Fail(list.error());
    if (keepLastGood("files", list->size())) {
      LogPlain("radio sync: ignore empty files: keep last good");
      return {};
    }
    if (!storeSnapshot("files", msg, payload, parsed)) return {};
    LogPlain(fmt::format("radio sync: files {}", list->size()));
    rememberFiles(*list);
    if (wiring_.hub) wiring_.hub->SetFiles(*list);
    indexCachedFiles(*list);
    if (wiring_.trace) {
      const std::string path = wiring_.trace.Dump("wss-files.json", payload);
      int64_t spots = 0, music = 0, quota = 0;
      for (const ServerMediaFile& f : *list) {
        const std::string k = LowerSimple(f.Kind);
        if (k == "spot" || k == "audioads" || k == "comercial") {
          ++spots;
        } else {
          ++music;
        }
        if (f.RequiredPlays > 0) ++quota;
      }
      wiring_.trace.Event("wss.files", {{"path", path},
                                {"count", list->size()},
                                {"music", music},
                                {"spots", spots},
                                {"quota", quota}});
    }
    downloadAll(ctx, currentFiles());
    return {};
  }

  if (endpoint == "config") {
    if (!storeSnapshot("config", msg, payload, parsed)) return {};
    const ServerIdentity before = wiring_.rdb ? wiring_.rdb->Server().LoadServerIdentity() : ServerIdentity{};
    applyConfig(payload);
    const ServerIdentity after = wiring_.rdb ? wiring_.rdb->Server().LoadServerIdentity() : ServerIdentity{};
    if (shouldReloadBoundPayloads(before, after)) {
      (void)link_.getData(c, "playlist");
      (void)link_.getData(c, "files");
      (void)link_.getData(c, "desktopBranding");
      (void)link_.getDeskAppUI(c);
    }
    maybeHeartbeat(c, false);
    if (wiring_.trace) {
      const std::string path = wiring_.trace.Dump("wss-config.json", payload);
      auto cfg = parseConfig(payload);
      nlohmann::json fields = {{"path", path},
                               {"cadence", cfg ? cfg->cadence : ""},
                               {"timezone", resolveZone(cfg ? cfg->zone : "").Name()}};
      if (cfg && cfg->window) {
        fields["windowEnabled"] = cfg->window->Enabled;
        fields["windowStart"] = hourMinute(cfg->window->Start);
        fields["windowEnd"] = hourMinute(cfg->window->End);
      }
      wiring_.trace.Event("wss.config", fields);
    }
    applyServerPush(payload);
    return {};
  }

  if (endpoint == "playlist") {
    auto list = parsePlaylistsValue(parsed);
    if (!list) return Fail(list.error());
    if (keepLastGood("playlist", list->size())) {
      LogPlain("radio sync: ignore empty playlist: keep last good");
      return {};
    }
    if (!storeSnapshot("playlist", msg, payload, parsed)) return {};
    LogPlain(fmt::format("radio sync: playlists {}", list->size()));
    const size_t count = list->size();
    int64_t templates = 0;
    nlohmann::json ids = nlohmann::json::array();
    for (const core::PlaylistSchedule& p : *list) {
      templates += static_cast<int64_t>(p.Templates.size());
      ids.push_back(p.ID);
    }
    if (wiring_.hub) wiring_.hub->SetPlaylists(std::move(*list));
    if (wiring_.onProgram && count > 0) wiring_.onProgram();
    if (wiring_.trace) {
      const std::string path = wiring_.trace.Dump("wss-playlist.json", payload);
      wiring_.trace.Event("wss.playlist", {{"path", path}, {"playlists", count}, {"templates", templates}, {"ids", ids}});
    }
    return {};
  }

  if (endpoint == "desktopBranding") {
    if (storeSnapshot("desktopBranding", msg, payload, parsed) && wiring_.branding) wiring_.branding->Apply(ctx, payload);
  }
  return {};
}

}  // namespace radio
