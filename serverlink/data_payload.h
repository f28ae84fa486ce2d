#pragma once

// Checks and decoders of the server's data pushes ("config", "playlist",
// "files", "desktopBranding") and of the snapshots stored from them. Pure
// functions: the session applies what they give.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model.h"
#include "internal/base/error.h"
#include "protocol/mediafile.h"
#include "storage/radio_db.h"

namespace radio {

// The payload text of a push from its "data" member (null when absent): "{}"
// for an absent member, the text itself for a JSON string (a payload sent
// wrapped in a string), else the member as the server wrote it in
// `message` (the whole message text the member was parsed from), or as JSON
// text when no message is given.
std::string payloadJSON(const nlohmann::json* data, std::string_view message = {});

// The bytes of the object that the top-level member `key` of the JSON
// object `message` holds, exactly as written (the last such member, as a
// parse keeps it); none when the message does not parse or the member is
// not an object.
std::optional<std::string> rawObjectMember(std::string_view message, std::string_view key);

// Whether a push may be stored and applied: a JSON object without
// "statusCode" that passes its endpoint's test. For "files" every entry of
// the list the radio will use (the "items", or "files" when "items" is
// empty) needs an id above 0, a URL and an MD5 or no checksum.
bool usableDataPayload(std::string_view endpoint, std::string_view deviceUID, std::string_view payload);
bool usablePayloadValue(std::string_view endpoint, std::string_view deviceUID, const nlohmann::json& payload);

// The empty text or exactly 32 hexadecimal digits (either case).
bool md5HexOrEmpty(std::string_view text);
// The member is a JSON array (not null).
bool jsonArray(const nlohmann::json* member);

// Whether a stored snapshot was sent for this device (by its stored owner
// or by the device the payload names); one naming nobody belongs to nobody.
bool snapshotBelongsTo(std::string_view storedUID, std::string_view payload, std::string_view deviceUID);

// The media list of a payload: "items", or "files" when "items" is empty.
Result<std::vector<ServerMediaFile>> parseFiles(std::string_view payload);
Result<std::vector<ServerMediaFile>> parseFilesValue(const nlohmann::json& payload);
Result<std::vector<core::PlaylistSchedule>> parsePlaylists(std::string_view payload);
Result<std::vector<core::PlaylistSchedule>> parsePlaylistsValue(const nlohmann::json& payload);

// A template's music share: a number, or a text holding one; below 1, NaN
// and anything else give 0; capped at 2147483647 and truncated.
int64_t percentualOf(const nlohmann::json& v);

struct ParsedConfig {
  std::string cadence;
  std::optional<core::CommercialWindow> window;  // only when "start" or "end" was sent
  std::string zone;
};
// None when the payload does not decode.
std::optional<ParsedConfig> parseConfig(std::string_view payload);

// "H:MM:SS" or "H:MM" (24-hour clock) as that time on 1 January 1970 UTC.
std::optional<Time> parseClockForWindow(std::string_view text);

// The store binding a config names ("player" → lojaId, lojaName, redeId,
// redeName); the decoding error when the payload does not decode.
Result<ServerIdentity> parseServerIdentity(std::string_view payload);
// Both store ids set and different, or both network ids set and different.
bool identityRebound(const ServerIdentity& before, const ServerIdentity& after);
// The device is now bound and was not, or is bound elsewhere than before.
bool shouldReloadBoundPayloads(const ServerIdentity& before, const ServerIdentity& after);

}  // namespace radio
