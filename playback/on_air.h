#pragma once

// The switch and the item on the air: whether playback is on, the status
// the page shows, the play session's time and cancel, the busy flag that
// announcements claim, and the chosen item with its title and meter.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/thread_annotations.h"
#include "playback/meter.h"
#include "playback/output_clock.h"
#include "playback/scheduling_state.h"
#include "playback/sound_output.h"
#include "playback/wake_queue.h"

namespace radio {

// Owned by the Player, which lends it to its task. Safe from any task.
//
// Locks: `mu_` guards everything below. It is taken before the sound
// output's and the scheduling state's locks (borrowed parts that outlive
// this one), never while waiting for anything but those, and no callback
// runs under it except the item's hand-over to the output in PutOnAir.
class OnAir {
public:
  OnAir(SoundOutput& output, SchedulingState& state);
  OnAir(const OnAir&) = delete;
  OnAir& operator=(const OnAir&) = delete;

  // The clock the play session's time is read on; set before any task runs.
  void SetClock(std::shared_ptr<OutputClock> clock) { clock_ = std::move(clock); }

  // Controls.
  // Switches playback on and wakes the task; nothing when it is on already.
  void Play();
  // Switches playback off: the item leaves the output at once and the task's
  // play session is cancelled.
  void Stop();
  // Forgets the item on the air and the scheduling state in one step, so no
  // item chosen from the old state goes on the air after it.
  void Drop();
  bool TryBusy();
  void SetBusy(bool busy);

  // Status.
  std::string Status();
  bool Wanted();
  bool IsPlaying();
  bool Loading();
  bool Busy();
  int64_t ElapsedSeconds();
  std::vector<double> Levels();
  std::string StreamURL();
  // The item on the air (never changed once set) and its title.
  std::pair<std::shared_ptr<const core::Decision>, std::string> Item();
  // The item on the air, how long it has played, its length as decoded
  // (0 until it starts), and whether it plays.
  struct Live {
    std::shared_ptr<const core::Decision> item;
    int64_t positionMs = 0;
    int64_t decodedMs = 0;
    bool playing = false;
  };
  Live Now();

  // For the task.
  // While playback is off, only "stopped" is shown: a task still finishing
  // an item must not make the player look alive.
  void SetStatus(std::string_view text);
  wakeQueue& Wake() { return wake_; }
  // Records the play session's cancel; cancels it at once when playback was
  // switched off since the task looked.
  void BeginSession(CancelFunc cancel);
  void ClearTrack();
  // Makes `item` the item on the air unless the state generation it was
  // chosen at is gone (false): it belongs to no programme any more.
  bool Adopt(uint64_t generation, core::Decision item, std::string track);
  // Runs `put` (which hands the item to the sound output) and takes `m` as
  // the item's meter, only while playback is on and `c` is live; Stop then
  // waits for it, so the item is either in before Stop empties the slot or
  // never goes in.
  Result<> PutOnAir(const Context& c, std::shared_ptr<meter> m, const std::function<Result<>()>& put);
  // Marks the item on the air as started now, `decodedMs` long as its
  // decoder reads it; the item and its generation.
  std::pair<std::shared_ptr<const core::Decision>, uint64_t> MarkStarted(int64_t decodedMs);
  // The item on the air and its generation.
  std::pair<std::shared_ptr<const core::Decision>, uint64_t> Active();
  // Takes the item off the air: the item, its generation and its start.
  struct Taken {
    std::shared_ptr<const core::Decision> item;
    uint64_t generation = 0;
    std::optional<OutputClock::time_point> started;
  };
  Taken TakeActive();
  // Empties the radio slot and forgets the item's meter.
  void ClearItem();

private:
  friend struct PlayerTestPeer;

  SoundOutput& output_;
  SchedulingState& state_;
  std::shared_ptr<OutputClock> clock_;
  wakeQueue wake_;

  std::mutex mu_;
  std::string status_ GUARDED_BY(mu_) = "stopped";
  bool wanted_ GUARDED_BY(mu_) = false;
  bool busy_ GUARDED_BY(mu_) = false;
  std::optional<CancelFunc> sessionCancel_ GUARDED_BY(mu_);
  std::optional<OutputClock::time_point> sessionStart_ GUARDED_BY(mu_);
  Duration elapsedFrozen_ GUARDED_BY(mu_){0};
  std::string track_ GUARDED_BY(mu_);
  std::shared_ptr<const core::Decision> active_ GUARDED_BY(mu_);
  uint64_t activeGen_ GUARDED_BY(mu_) = 0;  // the state generation the active item belongs to
  std::optional<OutputClock::time_point> started_ GUARDED_BY(mu_);  // the active item's; none before it starts
  int64_t decodedMs_ GUARDED_BY(mu_) = 0;                           // the active item's length as decoded
  std::shared_ptr<meter> itemMeter_ GUARDED_BY(mu_);  // the current item's; none between items
};

}  // namespace radio
