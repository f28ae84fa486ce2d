#pragma once

// The player task: asks the engine for the next item, opens its file,
// plays it through the sound output, checks every 200 ms whether an
// exact-time item or a ready update must cut in, and records how it ended.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exacttime.h"
#include "core/programme_index.h"
#include "core/state.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/self_update.h"
#include "playback/byte_source.h"
#include "playback/meter.h"
#include "playback/on_air.h"
#include "playback/output_clock.h"
#include "playback/play_log_writer.h"
#include "playback/programhub.h"
#include "playback/scheduling_state.h"
#include "playback/sound_output.h"
#include "storage/catalog.h"
#include "storage/radio_db.h"
#include "storage/radiolog.h"

namespace radio {

// The trusted time at which something started at `started` on `clock`:
// the hub's now less the time since; the hub's now when unset.
Time trustedStart(const ProgramHub* hub, OutputClock& clock, std::optional<OutputClock::time_point> started);

// Whether the item keeps announcements (and so updates) back: an
// exact-time occurrence or an event.
bool holdsAnnouncementsBack(const core::Decision* item);

// Owned by the Player, with the parts it borrows (they outlive it). Run is
// the one task that uses it; Record may be called from any task. It holds
// no lock of its own: what it shares lives in the borrowed parts, and what
// is its own (the item's timing, the failed media, the exact-time table)
// only its task touches.
class PlayerTask {
public:
  struct Parts {
    OnAir& air;
    SoundOutput& output;
    SchedulingState& state;
    PlayLogWriter& playLog;
    std::shared_ptr<Catalog> catalog;
    std::shared_ptr<ProgramHub> hub;
    std::shared_ptr<RadioDB> db;
    RadioLog trace;
  };
  explicit PlayerTask(Parts parts);
  PlayerTask(const PlayerTask&) = delete;
  PlayerTask& operator=(const PlayerTask&) = delete;

  // Wiring, before Run.
  void SetClock(std::shared_ptr<OutputClock> clock) { clock_ = std::move(clock); }
  void SetUpdate(std::shared_ptr<SelfUpdate> controller) { upd_ = std::move(controller); }

  // Plays while playback is switched on, until ctx ends.
  void Run(const Context& ctx);

  // Queues the play-log row of an item that left the air with `outcome`.
  void Record(const core::Decision& decision, core::PlaybackOutcome outcome, Time playedAt);

private:
  void waitUntilWanted(const Context& ctx);
  Result<std::unique_ptr<ByteSource>> openScheduled(const Context& c);
  Result<> playOnce(const Context& ctx);
  void confirmActiveStart();
  void finishActive(core::PlaybackOutcome outcome);
  void failActiveBeforeStart();
  bool shouldHandoffNow();
  bool shouldPreempt();
  void capturePlayed(const std::shared_ptr<meter>& m);
  // Listed by the catalog and not passed over for a recent failure.
  bool playable(const std::string& mediaID);
  void rememberFailedMedia(const std::string& mediaID, std::string stamp);
  // The index of the cached media that every decision reads.
  const core::ProgrammeIndex& cachedMedia(const ProgramSnapshot& snap);

  OnAir& air_;
  SoundOutput& output_;
  SchedulingState& state_;
  PlayLogWriter& playLog_;
  const std::shared_ptr<Catalog> catalog_;
  const std::shared_ptr<ProgramHub> hub_;
  const std::shared_ptr<RadioDB> rdb_;
  const RadioLog trace_;
  std::shared_ptr<OutputClock> clock_;
  std::shared_ptr<SelfUpdate> upd_;

  // The item's timing for its trace events.
  int fileSampleRate_ = 0;
  int outputRate_ = 0;
  int64_t decodedSamples_ = 0;
  bool didResample_ = false;

  // The cached exact-time media that the 200 ms check looks at, worked out
  // again only when the programme or the catalog changes.
  struct exactCache {
    MediaList media;
    uint64_t catalogGen = 0;
    uint64_t failedGen = 0;
    bool built = false;
    core::ExactTimeTable table;
  } exact_;

  // The index of the cached media, worked out again only when the programme
  // or the media that can be played change.
  struct cachedIndex {
    MediaList media;
    std::vector<bool> playable;
    core::ProgrammeIndex index;
  };
  std::optional<cachedIndex> cached_;

  // Media whose file failed to open, passed over until the file changes or
  // its pause ends.
  struct failedMedia {
    std::string stamp;  // the file as it was when it failed (Catalog::FileStamp)
    OutputClock::time_point retryAt;
    Duration delay{0};
  };
  std::map<std::string, failedMedia> failedMedia_;
  uint64_t failedGen_ = 0;  // moves on whenever failedMedia_ changes
};

}  // namespace radio
