#pragma once

// The messages the session reports to the server: play-log batches and the
// heartbeat, built from the database rows and the player's live values.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model.h"
#include "internal/base/context.h"
#include "internal/base/time.h"
#include "storage/radio_db.h"

namespace radio {

// "call", "deskapp", "spot" or "music": how the server files one play.
std::string playLogFileType(const PlayLogRow& row);
// One record of a "playback_logs" batch; `now` stands in for a missing
// played time.
nlohmann::json playLogPayload(const PlayLogRow& row, Time now);

// One record of a "desktopapp_logs" batch; details that are not a JSON
// object go out as an empty one.
nlohmann::json appEventPayload(const AppEventRow& row);

// Due when forced, never sent, or `interval` has passed since the last.
bool heartbeatDue(std::optional<Context::Clock::time_point> last, Context::Clock::time_point now,
                  Duration interval, bool force);
// The numeric ids of the programme's media the filter accepts, split into
// music and the rest, each ascending.
std::pair<std::vector<int64_t>, std::vector<int64_t>> heartbeatFileIDs(
    const std::vector<core::MediaSchedule>& media, const std::function<bool(std::string_view)>& filter);

struct heartbeatInput {
  std::string uid;
  int64_t storeID = 0;
  std::string storeName;
  int64_t networkID = 0;
  std::string networkName;
  int64_t uptimeSeconds = 0;
  int64_t fileID = 0;
  std::string fileName;
  int64_t positionMs = 0, durationMs = 0;
  bool playing = false;
  int64_t volume = 0;
  bool muted = false;
  std::vector<int64_t> music, spots;
};
// The "heartbeat" message; none without a bound store.
std::optional<nlohmann::json> buildHeartbeat(const heartbeatInput& in, Time now);

// "<prefix>" and the decimal Unix time in nanoseconds.
std::string nanoBatchID(std::string_view prefix, Time t);

}  // namespace radio
