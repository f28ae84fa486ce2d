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
#include "serverlink/data_push.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"
#include "serverlink/reports.h"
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

bool dataPushes::storeSnapshot(std::string_view endpoint, const nlohmann::json& msg, std::string_view payload,
                              const nlohmann::json& parsed) {
  const std::string p = decodedPayloadDeviceUID(parsed);
  if (!p.empty() && !EqualFold(p, w_.uid)) {
    LogPlain(fmt::format("radio sync: ignore {} uid {} (payload {})", endpoint, w_.uid, p));
    return false;
  }
  if (!w_.rdb) return true;
  std::string hash = textMember(msg, "hash");
  if (hash.empty()) hash = md5Hex(payload);
  // Applied whether the row was written, found unchanged or failed: the
  // radio follows the server even on a database that cannot write.
  noteStored(&w_.trace, fmt::format("snapshot {}", endpoint), w_.rdb->Server().PutSnapshot(endpoint, hash, payload, w_.uid));
  return true;
}

bool dataPushes::keepLastGood(std::string_view endpoint, size_t count) {
  if (count >= 1) return false;
  if (endpoint == "files" && !currentFiles()->empty()) return true;
  if (!w_.rdb) return false;
  auto row = w_.rdb->Server().GetSnapshot(endpoint);
  if (!row || !snapshotBelongsTo(row->UID, row->Payload, w_.uid)) return false;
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

void dataPushes::rememberFiles(const std::vector<ServerMediaFile>& list) {
  auto copy = std::make_shared<const std::vector<ServerMediaFile>>(list);
  std::lock_guard lock(filesMu_);
  lastFiles_ = std::move(copy);
}

mediaList dataPushes::currentFiles() {
  std::lock_guard lock(filesMu_);
  return lastFiles_ ? lastFiles_ : std::make_shared<const std::vector<ServerMediaFile>>();
}

void dataPushes::hydrateFiles(std::string_view deviceUID) {
  if (auto list = storedFiles(w_.rdb.get(), deviceUID)) rememberFiles(*list);
}

void dataPushes::rememberIdentity(int64_t storeID, std::string_view storeName, int64_t networkID,
                                 std::string_view networkName) {
  if (!w_.rdb) return;
  ServerIdentity id = w_.rdb->Server().LoadServerIdentity();
  if (storeID != 0) id.StoreID = storeID;
  if (!storeName.empty()) id.StoreName = storeName;
  if (networkID != 0) id.NetworkID = networkID;
  if (!networkName.empty()) id.NetworkName = networkName;
  noteStored(&w_.trace, "server identity", w_.rdb->Server().SaveServerIdentity(id));
}

void dataPushes::forgetBoundCache(std::string_view reason) {
  const ServerIdentity old = w_.rdb ? w_.rdb->Server().LoadServerIdentity() : ServerIdentity{};
  LogPlain(fmt::format("radio sync: forgetBoundCache reason={} store={} network={}", reason, old.StoreID,
                       old.NetworkID));
  w_.trace.Event("forgetBoundCache", {{"reason", reason}, {"storeId", old.StoreID}, {"networkId", old.NetworkID}});
  if (w_.player) w_.player->DropBoundProgram();
  if (w_.rdb) {
    // The snapshots go whatever the identity reset did: kept, they would
    // bring the old store's programme back at the next start.
    noteStored(&w_.trace, "identity reset", w_.rdb->ClearBoundCache());
    noteStored(&w_.trace, "cleared snapshots", w_.rdb->Server().ClearSnapshots());
  }
  if (w_.branding) w_.branding->Apply(Context::Background(), R"({"networkName":null,"logoUrl":null})");
  if (w_.hub) w_.hub->Clear();
}

void dataPushes::applyConfig(std::string_view payload) {
  auto id = parseServerIdentity(payload);
  if (!id) {
    LogPlain(fmt::format("radio sync: drop malformed config: {}", id.error().Text()));
    return;
  }
  if (id->StoreID == 0) {
    forgetBoundCache("no-store");
    return;
  }
  if (w_.rdb && identityRebound(w_.rdb->Server().LoadServerIdentity(), *id)) forgetBoundCache("rebound");
  rememberIdentity(id->StoreID, id->StoreName, id->NetworkID, id->NetworkName);
  auto cfg = parseConfig(payload);
  if (!cfg || !w_.hub) return;
  w_.hub->SetZone(cfg->zone);
  if (!cfg->cadence.empty()) w_.hub->SetCadence(cfg->cadence);
  if (cfg->window) w_.hub->SetWindow(*cfg->window);
}

Result<> dataPushes::handleData(const Context& ctx, const std::shared_ptr<wsConn>& c, std::string_view message,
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
  if (!decoded || !usablePayloadValue(endpoint, w_.uid, parsed)) {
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
    if (w_.hub) w_.hub->SetFiles(*list);
    if (p_.media) p_.media->indexCachedFiles(*list);
    if (w_.trace) {
      const std::string path = w_.trace.Dump("wss-files.json", payload);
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
      w_.trace.Event("wss.files", {{"path", path},
                                {"count", list->size()},
                                {"music", music},
                                {"spots", spots},
                                {"quota", quota}});
    }
    if (p_.media) p_.media->downloadAll(ctx, currentFiles());
    return {};
  }

  if (endpoint == "config") {
    if (!storeSnapshot("config", msg, payload, parsed)) return {};
    const ServerIdentity before = w_.rdb ? w_.rdb->Server().LoadServerIdentity() : ServerIdentity{};
    applyConfig(payload);
    const ServerIdentity after = w_.rdb ? w_.rdb->Server().LoadServerIdentity() : ServerIdentity{};
    if (shouldReloadBoundPayloads(before, after)) {
      (void)p_.link.getData(c, "playlist");
      (void)p_.link.getData(c, "files");
      (void)p_.link.getData(c, "desktopBranding");
      (void)p_.link.getDeskAppUI(c);
    }
    p_.reports.maybeHeartbeat(c, false);
    if (w_.trace) {
      const std::string path = w_.trace.Dump("wss-config.json", payload);
      auto cfg = parseConfig(payload);
      nlohmann::json fields = {{"path", path},
                               {"cadence", cfg ? cfg->cadence : ""},
                               {"timezone", resolveZone(cfg ? cfg->zone : "").Name()}};
      if (cfg && cfg->window) {
        fields["windowEnabled"] = cfg->window->Enabled;
        fields["windowStart"] = hourMinute(cfg->window->Start);
        fields["windowEnd"] = hourMinute(cfg->window->End);
      }
      w_.trace.Event("wss.config", fields);
    }
    if (p_.onConfig) p_.onConfig(payload);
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
    if (w_.hub) w_.hub->SetPlaylists(std::move(*list));
    if (w_.onProgram && count > 0) w_.onProgram();
    if (w_.trace) {
      const std::string path = w_.trace.Dump("wss-playlist.json", payload);
      w_.trace.Event("wss.playlist", {{"path", path}, {"playlists", count}, {"templates", templates}, {"ids", ids}});
    }
    return {};
  }

  if (endpoint == "desktopBranding") {
    if (storeSnapshot("desktopBranding", msg, payload, parsed) && w_.branding) w_.branding->Apply(ctx, payload);
  }
  return {};
}

}  // namespace radio
