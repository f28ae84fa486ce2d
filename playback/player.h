#pragma once

// The Player: the one playback object of the process, and the face the rest
// of the program sees of it. It holds three parts with state of their own:
// the sound output (SoundOutput: output, mixer, gain, duck, overlays), the
// scheduling state (SchedulingState: the engine's state in memory and at
// rest) and the play-log writer (PlayLogWriter). Around them it keeps the
// switch and the item on the air, and runs the task that turns the engine's
// choices into sound.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/programme_index.h"
#include "core/state.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/thread_annotations.h"
#include "playback/audio_output.h"
#include "playback/byte_source.h"
#include "playback/meter.h"
#include "playback/output_clock.h"
#include "playback/play_log_writer.h"
#include "playback/programhub.h"
#include "playback/scheduling_state.h"
#include "playback/self_update.h"
#include "playback/sound_output.h"
#include "playback/wake_queue.h"
#include "storage/catalog.h"
#include "storage/radio_db.h"
#include "storage/radiolog.h"

namespace radio {

// What the heartbeat and the page read of the item on the air, at one moment.
struct liveSnapshot {
  int64_t FileID = 0;
  std::string FileName;
  int64_t PositionMs = 0;
  int64_t DurationMs = 0;
  bool IsPlaying = false;
  int64_t Volume = 0;
  bool Muted = false;
  friend bool operator==(const liveSnapshot&, const liveSnapshot&) = default;
};

// The Portuguese class label of an item or announcement.
std::string playClass(std::string_view kind, std::string_view source, const std::vector<std::string>& tags);
// "m:ss", or "h:mm:ss" from one hour on; negative counts as 0.
std::string formatElapsed(int64_t seconds);

// Owned by the application (shared with the announcer and the server
// session, which hold it no longer than the application). Threads: wiring
// (the Set* calls) happens before Run starts; Run is the player task, one
// at a time; every other public method is safe from any task, including
// the page's and the server link's.
//
// Locks: `mu_` guards the switch and the item on the air (below). It is
// taken before the sound output's, the scheduling state's and the mixer's
// locks, never while waiting, and no callback (the play-log hook, the
// update controller) runs under it.
class Player {
public:
  // A player without programme, catalog or database: overlays only.
  Player();
  // The player with the stored scheduling state (the zero state without a
  // database), stopped, master 0.85, no duck. The audio output opens with
  // the first item or overlay.
  Player(std::string url, std::shared_ptr<Catalog> catalog, std::shared_ptr<ProgramHub> hub, RadioLog trace,
         std::shared_ptr<RadioDB> db);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Wiring, before any task runs.
  void SetUpdate(std::shared_ptr<SelfUpdate> controller);
  // The play-log hook, called outside every lock after each queued row.
  void SetOnPlayLog(std::function<void()> hook);
  void SetAudioDevice(std::shared_ptr<AudioDevice> device);
  // The clock for wall times and the duck ramp's ticks.
  void SetClock(std::shared_ptr<OutputClock> clock);
  // The clock the duck ramp ticks on and overlay play-log rows are timed by.
  std::shared_ptr<OutputClock> Clock() const { return clock_; }
  // The database the player records into; none for an overlay-only player.
  const std::shared_ptr<RadioDB>& DB() const { return rdb_; }

  // Moves the radio's duck factor to `target` over about `ms` milliseconds in
  // 20 ms ticks, on the caller's task; returns once the target is set.
  void RampDuck(double target, int ms);
  // Plays a clip held in memory as the overlay and waits for its end: WAV
  // when it begins with "RIFF", else MP3.
  Result<> PlayOverlay(const Context& ctx, std::vector<uint8_t> data);
  // Decodes `reader` (owned: closed on every way out), plays it as the
  // overlay and waits for its end or for the context's.
  Result<> PlayMP3(const Context& ctx, std::unique_ptr<ByteSource> reader);
  // The row of an announcement overlay that started at `started` on the
  // player's clock (now when unset).
  void enqueueOverlayLog(std::string_view kind, std::string_view source, std::string_view fileName,
                         std::string_view mediaID, std::string_view replayRef,
                         std::optional<OutputClock::time_point> started, bool completed);

  // The task: plays while playback is switched on, until ctx ends.
  void Run(const Context& ctx);

  // Controls.
  void Play();
  void Stop();
  // Stops and forgets the active item and the whole scheduling state.
  void DropBoundProgram();
  void SetMaster(double volume);
  void SetMuted(bool muted);
  bool TryBusy();
  void SetBusy(bool busy);

  // Status.
  std::string Status();
  bool Wanted();
  bool IsPlaying();
  bool Loading();
  bool Muted();
  double Master();
  double DuckFactor();
  std::vector<double> Levels();
  bool Busy();
  int64_t ElapsedSeconds();
  std::string StreamURL();
  // Class label and title of what is on the air.
  std::pair<std::string, std::string> NowPlaying();
  liveSnapshot heartbeatLive();
  bool overlayBlocked();
  bool activeIsCommercial();
  bool blocksUpdate();

private:
  friend struct PlayerTestPeer;

  void setStatus(std::string_view text);
  void waitUntilWanted(const Context& ctx);
  Result<std::unique_ptr<ByteSource>> openScheduled(const Context& c);
  Result<> playOnce(const Context& ctx);
  void confirmActiveStart();
  void finishActive(core::PlaybackOutcome outcome);
  void failActiveBeforeStart();
  bool shouldHandoffNow();
  bool shouldPreempt();
  void capturePlayed(const std::shared_ptr<meter>& m);
  void clearRadio();
  void enqueuePlay(const core::Decision& decision, core::PlaybackOutcome outcome, Time playedAt);
  Time trustedStart(std::optional<OutputClock::time_point> started);
  std::shared_ptr<const core::Decision> activeItem();
  // Listed by the catalog and not passed over for a recent failure.
  bool playable(const std::string& mediaID);
  void rememberFailedMedia(const std::string& mediaID, std::string stamp);
  // The index of the cached media that every decision reads.
  const core::ProgrammeIndex& cachedMedia(const ProgramSnapshot& snap);

  // Set at construction, never changed.
  const std::string url_;  // the store's stream address; nothing plays from it
  const std::shared_ptr<Catalog> catalog_;
  const std::shared_ptr<ProgramHub> hub_;
  const std::shared_ptr<RadioDB> rdb_;
  const RadioLog trace_;
  // Set once before the task runs.
  std::shared_ptr<SelfUpdate> upd_;
  std::shared_ptr<OutputClock> clock_;

  SchedulingState state_;
  PlayLogWriter playLog_;

  // The switch and the item on the air.
  std::mutex mu_;
  std::string status_ GUARDED_BY(mu_) = "stopped";
  bool wanted_ GUARDED_BY(mu_) = false;
  bool busy_ GUARDED_BY(mu_) = false;
  std::optional<CancelFunc> sessionCancel_ GUARDED_BY(mu_);
  std::optional<OutputClock::time_point> sessionStart_ GUARDED_BY(mu_);
  Duration elapsedFrozen_ GUARDED_BY(mu_){0};
  std::string track_ GUARDED_BY(mu_);
  // Never changed once set: readers may use it after releasing mu_.
  std::shared_ptr<const core::Decision> active_ GUARDED_BY(mu_);
  uint64_t activeGen_ GUARDED_BY(mu_) = 0;  // the state generation the active item belongs to
  std::optional<OutputClock::time_point> started_ GUARDED_BY(mu_);
  std::shared_ptr<meter> itemMeter_ GUARDED_BY(mu_);  // the current item's; none between items
  // The item's timing for its trace events.
  int fileSampleRate_ GUARDED_BY(mu_) = 0;
  int outputRate_ GUARDED_BY(mu_) = 0;
  int64_t decodedSamples_ GUARDED_BY(mu_) = 0;
  bool didResample_ GUARDED_BY(mu_) = false;

  wakeQueue wake_;

  // The cached exact-time media that the 200 ms check looks at, worked out
  // again only when the programme or the catalog changes. The task's own.
  struct exactCache {
    MediaList media;
    uint64_t catalogGen = 0;
    uint64_t failedGen = 0;
    bool built = false;
    core::ExactTimeTable table;
  } exact_;

  // The index of the cached media, worked out again only when the programme
  // or the media that can be played change. The task's own.
  struct cachedIndex {
    MediaList media;
    std::vector<bool> playable;
    core::ProgrammeIndex index;
  };
  std::optional<cachedIndex> cached_;

  // Media whose file failed to open, passed over until the file changes or
  // its pause ends. The task's own.
  struct failedMedia {
    std::string stamp;  // the file as it was when it failed (Catalog::FileStamp)
    OutputClock::time_point retryAt;
    Duration delay{0};
  };
  std::map<std::string, failedMedia> failedMedia_;
  uint64_t failedGen_ = 0;  // moves on whenever failedMedia_ changes

  // Destroyed first: its thread pulls the mixer.
  SoundOutput output_;
};

// The player with the stored scheduling state, as the constructor above.
std::shared_ptr<Player> NewPlayer(std::string url, std::shared_ptr<Catalog> catalog,
                                  std::shared_ptr<ProgramHub> hub, RadioLog trace,
                                  std::shared_ptr<RadioDB> db);

}  // namespace radio
