#pragma once

// Start-up restore: the programme rebuilt from the stored snapshots before
// the server link exists, so the radio plays without a server.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "playback/programhub.h"
#include "protocol/mediafile.h"
#include "storage/radio_db.h"

namespace radio {

// Hands a "desktopBranding" payload to the network branding.
using brandingApply = std::function<void(std::string_view payload)>;

// Restores the last contact, zone, cadence, commercial window, playlists,
// media list and branding from this device's snapshots, and the store
// identity from the config snapshot when none is stored. Snapshots of
// another device or that do not decode are skipped. True when stored
// playlists were restored (the caller then starts playing).
bool hydrateProgram(RadioDB* db, ProgramHub* hub, const brandingApply& branding, std::string_view deviceUID);

// The last accepted media list of this device, when stored and readable.
std::optional<std::vector<ServerMediaFile>> storedFiles(RadioDB* db, std::string_view deviceUID);

}  // namespace radio
