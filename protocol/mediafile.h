#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio {

// One entry of the server's media list, from a "files" data push or the
// stored snapshot of one.
struct ServerMediaFile {
  std::string Kind;                 // "kind"
  int64_t ID = 0;                   // "id"; only ids above 0 are used
  std::string Filename;             // "filename"
  std::string URL;                  // "url"
  std::string Checksum;             // "checksum": MD5, 32 hex digits, or empty
  std::vector<std::string> Tags;    // "tags"
  std::string AllowDateStart;       // "allowDateStart"
  std::string AllowDateEnd;         // "allowDateEnd"
  std::string AllowTimeStart;       // "allowTimeStart"
  std::string AllowTimeEnd;         // "allowTimeEnd"
  std::vector<int64_t> DaysOfWeek;  // "daysOfWeek", 0 = Sunday
  int64_t RequiredPlays = 0;        // "requiredPlays"
  bool InterruptMusic = false;      // "interruptMusic"
  int64_t Priority = 0;             // "priority"
  std::string EventStartTime;       // "eventStartTime"
  std::string EventInstance;        // "eventInstanceId"
  bool NeedCorrectDatetime = false; // "needCorrectDatetime"
  int64_t DurationSec = 0;          // "durationSec"
};

// Decodes one entry from its JSON object; a member of the wrong type is an
// error naming it.
Result<ServerMediaFile> DecodeServerMediaFile(const nlohmann::json& v);
// Decodes a JSON list of entries (null gives an empty list).
Result<std::vector<ServerMediaFile>> DecodeServerMediaFiles(const nlohmann::json& v);

// The device UID a server payload names: "player"."uuid" when not empty,
// else "uuid", trimmed and upper-cased; empty when the payload is not an
// object of that shape.
std::string payloadDeviceUID(std::string_view payload);
// The same of a payload already decoded.
std::string decodedPayloadDeviceUID(const nlohmann::json& payload);

}  // namespace radio
