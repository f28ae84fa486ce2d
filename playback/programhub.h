#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/cadence.h"
#include "core/model.h"
#include "internal/base/time.h"
#include "playback/trustedclock.h"
#include "protocol/mediafile.h"

namespace radio {

using MediaList = std::shared_ptr<const std::vector<core::MediaSchedule>>;
using PlaylistList = std::shared_ptr<const std::vector<core::PlaylistSchedule>>;

// What the player reads for one decision. The lists are immutable and shared
// with the hub: nobody changes them, so handing them out costs no copy. A
// null list means the hub has none.
struct ProgramSnapshot {
  MediaList media;
  PlaylistList playlists;
  core::CadencePolicy cadence;
  core::CommercialWindow window;
};

// The store's zone by name: blank, "Local" and unknown names give
// "America/Sao_Paulo". Never fails.
Zone resolveZone(std::string_view name);

// The programme as the server last sent it, with the trusted clock. Written
// by the server link, read by the player and the diagnostics.
class ProgramHub {
public:
  ProgramHub();
  explicit ProgramHub(std::shared_ptr<TrustedClock> clock);

  ProgramSnapshot Snapshot() const;
  // Replaces the media with the server's list (ids above 0); installs the
  // default playlist when no playlist list was ever set.
  void SetFiles(const std::vector<ServerMediaFile>& files);
  // Forgets the media; the playlists become an empty list (not "never set").
  void Clear();
  // An empty list is ignored so the last good one stays.
  void SetPlaylists(std::vector<core::PlaylistSchedule> list);
  void SetWindow(const core::CommercialWindow& window);
  void SetZone(std::string_view name);
  // A blank pattern is ignored.
  void SetCadence(std::string_view pattern);

  Time Now() const;
  bool ClockTrusted() const;
  const std::shared_ptr<TrustedClock>& Clock() const { return clock_; }
  Zone CurrentZone() const;

private:
  mutable std::mutex mu_;
  std::optional<MediaList> media_;
  std::optional<PlaylistList> playlists_;  // nullopt: never set
  core::CadencePolicy cadence_;
  core::CommercialWindow window_;
  Zone zone_;
  std::shared_ptr<TrustedClock> clock_;
};

std::shared_ptr<ProgramHub> NewProgramHub();

// The built-in playlist used until the server sends its own.
std::vector<core::PlaylistSchedule> defaultPlaylists();
// One schedule per server entry with an id above 0, in the server's order.
std::vector<core::MediaSchedule> schedulesFromFiles(const std::vector<ServerMediaFile>& files);

// For callers holding an optional hub: the device time in the default zone
// and "untrusted" when there is none.
Time NowOf(const ProgramHub* hub);
bool ClockTrustedOf(const ProgramHub* hub);

}  // namespace radio
