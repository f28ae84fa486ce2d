#pragma once

// The Player: the one playback object of the process. Its sound side (the
// one audio output, its mixer, the gain rules, the duck ramp and the
// overlays that announcements play), its task that turns the engine's
// choices into sound, its status and controls, and the play-log rows. All
// share one lock, `mu`, taken before the mixer's and the meter's.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "core/state.h"
#include "playback/audio_output.h"
#include "playback/byte_source.h"
#include "playback/meter.h"
#include "playback/mixer.h"
#include "playback/output_clock.h"
#include "playback/play_log_writer.h"
#include "playback/programhub.h"
#include "playback/self_update.h"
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
// Same year, month and day, each read in its own zone; false when either is unset.
bool sameCalendarDay(const Time& a, const Time& b);
// Completed plays of the media today and plays still owed, by the ledger.
std::pair<int64_t, int64_t> quotaAfterPlay(std::string_view mediaID, int64_t required, Time now,
                                           const core::CoreState& state);

class Player {
public:
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Wiring, before any task runs.
  void SetUpdate(std::shared_ptr<SelfUpdate> controller);
  // The play-log hook, called outside the lock after every queued row.
  void SetOnPlayLog(std::function<void()> hook);
  void SetAudioDevice(std::shared_ptr<AudioDevice> device);
  // The clock for wall times and the duck ramp's ticks.
  void SetClock(std::shared_ptr<OutputClock> clock);
  // The clock the duck ramp ticks on and overlay play-log rows are timed by.
  std::shared_ptr<OutputClock> Clock() const { return clock_; }
  // The session trace; the absent trace records nothing.
  void SetTrace(RadioLog trace);

  // Moves the radio's duck factor to `target` over about `ms` milliseconds in
  // 20 ms ticks, on the caller's task; returns once the target is set.
  void RampDuck(double target, int ms);
  // Plays a clip held in memory as the overlay and waits for its end: WAV
  // when it begins with "RIFF", else MP3.
  Result<> PlayOverlay(const Context& ctx, std::vector<uint8_t> data);
  Result<> PlayMP3(const Context& ctx, std::unique_ptr<ByteSource> reader);
  // Decodes `reader` (owned: closed on every way out), plays it as the
  // overlay and waits for its end or for the context's.
  Result<> playDecoded(const Context& ctx, std::unique_ptr<ByteSource> reader, bool wav);

  // The task: plays while playback is switched on, until ctx ends.
  void Run(const Context& ctx);

  // Controls, safe from any task.
  void Play();
  void Stop();
  // Stops and forgets the active item and the whole scheduling state.
  void DropBoundProgram();
  void SetMaster(double volume);
  void SetMuted(bool muted);
  bool TryBusy();
  void SetBusy(bool busy);

  // Status, safe from any task.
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

  // The row of an announcement overlay.
  void enqueueOverlayLog(std::string_view kind, std::string_view source, std::string_view fileName,
                         std::string_view mediaID, std::string_view replayRef,
                         std::optional<OutputClock::time_point> started, bool completed);

  // Adopts a state the engine returned and stores it.
  void setCore(core::CoreState state);
  // The same for a call that started at `generation`: a state computed
  // before the bound programme was dropped is thrown away (false). With
  // `store` false the state is adopted but not written: the caller knows it
  // differs from the stored one in nothing that is ever read back.
  bool setCoreAt(uint64_t generation, core::CoreState state, bool store = true);
  // The state and its generation, for one engine call.
  std::pair<core::CoreState, uint64_t> coreForCall();

  void notifyPlayLog();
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

  // With mu held: opens the output at `rate` unless it is open already; a
  // lost output is closed and opened afresh.
  Result<> ensureSpeakerLocked(int rate);
  // With mu held: closes the output when it is lost, so the next item or
  // overlay opens a new one.
  void closeLostOutputLocked();
  // The error of the output opened as `generation` when it was lost (it is
  // closed then), none while it plays.
  std::optional<Error> takeLostOutput(uint64_t generation);
  // With mu held: passes master volume, mute and duck to the mixer.
  void applyGainLocked();
  double musicTargetLocked() const;
  void logOverlayTiming(int64_t frames, int fileRate, int outputRate, bool resampled,
                        std::optional<OutputClock::time_point> start, bool ok);

  std::mutex mu;
  std::shared_ptr<mixer> mix;  // none until the output is open
  bool inited = false;
  uint64_t outputGen_ = 0;  // moves on with every output opened; guarded by mu
  int sampleRate = 0;
  double master = 0.85;
  bool muted = false;
  double duck = 1.0;  // the value last set, not floored

  std::string url;  // the store's stream address; nothing plays from it
  std::shared_ptr<Catalog> catalog;
  std::shared_ptr<ProgramHub> hub;
  std::shared_ptr<RadioDB> rdb;
  std::shared_ptr<SelfUpdate> upd;  // set once before the task runs

  // Guarded by mu.
  core::CoreState coreSt;
  uint64_t coreGen = 0;  // moves on when the bound programme is dropped
  std::optional<OutputClock::time_point> started;
  std::string track;
  // Never changed once set: readers may use it after releasing mu.
  std::shared_ptr<const core::Decision> active;
  uint64_t activeGen = 0;  // the state generation the active item belongs to
  std::string status = "stopped";
  bool wanted = false;
  bool busy = false;
  std::shared_ptr<meter> itemMeter;  // the current item's; none between items
  std::optional<CancelFunc> sessionCancel;
  std::optional<OutputClock::time_point> sessionStart;
  Duration elapsedFrozen{0};
  std::function<void()> onPlayLog;
  int fileSampleRate = 0;
  int64_t decodedSamples = 0;
  bool didResample = false;

  wakeQueue wake;

  // The cached exact-time media that the 200 ms check looks at, worked out
  // again only when the programme or the catalog changes. The task's own.
  struct exactCache {
    MediaList media;
    uint64_t catalogGen = 0;
    uint64_t failedGen = 0;
    bool built = false;
    core::ExactTimeTable table;
  } exact_;

  // Media whose file failed to open, passed over until the file changes or
  // its pause ends. The task's own.
  struct failedMedia {
    std::string stamp;  // the file as it was when it failed (Catalog::FileStamp)
    OutputClock::time_point retryAt;
    Duration delay{0};
  };
  std::map<std::string, failedMedia> failedMedia_;
  uint64_t failedGen_ = 0;  // moves on whenever failedMedia_ changes
  // Listed by the catalog and not passed over for a recent failure.
  bool playable(const std::string& mediaID);
  void rememberFailedMedia(const std::string& mediaID, std::string stamp);
  std::vector<core::MediaSchedule> cachedMedia(const ProgramSnapshot& snap);

private:
  // Serialises state saves with DropBoundProgram, so no save of a state
  // from before the drop lands after it. Taken before mu.
  std::mutex saveMu_;
  bool unsaved_ = false;  // the last save failed; guarded by saveMu_
  std::shared_ptr<AudioDevice> device_;
  std::shared_ptr<OutputClock> clock_;
  RadioLog trace_;
  // Play records on their way into rdb, made with the first record (rdb and
  // the trace are wired by then and never change after).
  PlayLogWriter& playLog();
  std::mutex playLogMu_;
  std::unique_ptr<PlayLogWriter> playLog_;
  // Destroyed first: its thread pulls the mixer.
  std::unique_ptr<AudioOutput> output_;
};

// The player with the stored scheduling state (the zero state without a
// database), stopped, master 0.85, no duck. The audio output opens with
// the first item or overlay.
std::shared_ptr<Player> NewPlayer(std::string url, std::shared_ptr<Catalog> catalog,
                                  std::shared_ptr<ProgramHub> hub, RadioLog trace,
                                  std::shared_ptr<RadioDB> db);

}  // namespace radio
