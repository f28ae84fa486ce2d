#include "serverlink/restore.h"

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "serverlink/data_payload.h"
#include "serverlink/store_failure.h"

namespace radio {
namespace {

// The snapshot of an endpoint when it was stored for this device. One
// nested past the parse limit (an older program stored what it was sent)
// is skipped with a line, so the start says why the programme is missing.
std::optional<SnapshotRow> ownSnapshot(RadioDB& db, std::string_view endpoint, std::string_view uid) {
  auto row = db.Server().GetSnapshot(endpoint);
  if (!row) return std::nullopt;
  if (auto v = json::Parse(row->Payload); !v && json::TooDeep(v.error())) {
    LogPlain(fmt::format("radio sync: skip stored {}: {}", endpoint, v.error()));
    return std::nullopt;
  }
  if (!snapshotBelongsTo(row->UID, row->Payload, uid)) return std::nullopt;
  return row;
}

}  // namespace

bool hydrateProgram(RadioDB* db, ProgramHub* hub, const brandingApply& branding, std::string_view deviceUID) {
  if (db == nullptr || hub == nullptr) return false;
  hub->Clock()->RestoreLastContact(db->Server().LoadLastContact());

  if (auto cfg = ownSnapshot(*db, "config", deviceUID)) {
    if (auto c = parseConfig(cfg->Payload)) {
      hub->SetZone(c->zone);
      if (!c->cadence.empty()) hub->SetCadence(c->cadence);
      if (c->window) hub->SetWindow(*c->window);
    }
    if (auto id = parseServerIdentity(cfg->Payload); id && id->StoreID != 0) {
      if (db->Server().LoadServerIdentity().StoreID == 0) noteStored(nullptr, "server identity", db->Server().SaveServerIdentity(*id));
    }
  }

  bool playlists = false;
  if (auto pl = ownSnapshot(*db, "playlist", deviceUID)) {
    if (auto list = parsePlaylists(pl->Payload)) {
      playlists = !list->empty();
      hub->SetPlaylists(std::move(*list));
    }
  }
  if (auto files = storedFiles(db, deviceUID)) hub->SetFiles(*files);
  if (branding) {
    if (auto b = ownSnapshot(*db, "desktopBranding", deviceUID)) branding(b->Payload);
  }
  return playlists;
}

std::optional<std::vector<ServerMediaFile>> storedFiles(RadioDB* db, std::string_view deviceUID) {
  if (db == nullptr) return std::nullopt;
  auto row = ownSnapshot(*db, "files", deviceUID);
  if (!row) return std::nullopt;
  auto list = parseFiles(row->Payload);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace radio
