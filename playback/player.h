#pragma once

// The Player: the one playback object of the process, and the face the rest
// of the program sees of it. Its parts, each with its own state:
//   SoundOutput      the output, mixer, gain, duck and overlays
//   SchedulingState  the engine's state in memory and at rest
//   PlayLogWriter    the play records on their way into radio.db
//   OnAir            the switch, the status and the item on the air
//   PlayerTask       the task that turns the engine's choices into sound

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/self_update.h"
#include "playback/audio_output.h"
#include "playback/byte_source.h"
#include "playback/on_air.h"
#include "playback/output_clock.h"
#include "playback/play_log_writer.h"
#include "playback/player_task.h"
#include "playback/programhub.h"
#include "playback/scheduling_state.h"
#include "playback/sound_output.h"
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
  // The item's length as its decoder reads it, once it has started: the page
  // shows it where the catalogue gives none. The heartbeat does not send it.
  int64_t DecodedMs = 0;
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
// the page's and the server link's. The Player holds no lock of its own;
// lock order across its parts: OnAir, then SoundOutput, SchedulingState
// (each after OnAir, never one under the other), then the mixer's.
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

  // Set at construction, never changed.
  const std::string url_;  // the store's stream address; nothing plays from it
  const std::shared_ptr<RadioDB> rdb_;
  const std::shared_ptr<ProgramHub> hub_;
  // Set once before the task runs.
  std::shared_ptr<OutputClock> clock_;

  // Borrowed by the parts after them, so declared first: destroyed last.
  SchedulingState state_;
  PlayLogWriter playLog_;
  SoundOutput output_;
  OnAir air_;
  PlayerTask task_;
};

// The player with the stored scheduling state, as the constructor above.
std::shared_ptr<Player> NewPlayer(std::string url, std::shared_ptr<Catalog> catalog,
                                  std::shared_ptr<ProgramHub> hub, RadioLog trace,
                                  std::shared_ptr<RadioDB> db);

}  // namespace radio
