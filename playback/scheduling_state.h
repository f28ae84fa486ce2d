#pragma once

// The engine's scheduling state as the player keeps it: in memory for the
// next engine call, and in radio.db for the next start while a store is
// bound.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/state.h"
#include "internal/base/thread_annotations.h"
#include "storage/radio_db.h"

namespace radio {

// Owned by the Player; safe from any task. The state carries a generation
// that moves on when the bound programme is dropped: an engine call that
// started before the drop answers with a state that is thrown away.
//
// Locks: `saveMu_` serialises stores with Drop, so no save of a state from
// before a drop lands after it; it is taken before `mu_`, which guards the
// state in memory and is held only to copy it or to run the engine's
// pre-emption check on it in place (pure code, microseconds). `mu_` may be
// taken under the on-air lock (OnAir's); no call into another component
// runs under it. A save that carries a play row (SetAt with SaveWith) takes
// the play-log writer's lock and the database's under `saveMu_`.
class SchedulingState {
public:
  // The stored state, or the zero state without a database.
  explicit SchedulingState(std::shared_ptr<RadioDB> db);
  SchedulingState(const SchedulingState&) = delete;
  SchedulingState& operator=(const SchedulingState&) = delete;

  // The state and its generation, for one engine call.
  std::pair<core::CoreState, uint64_t> ForCall();
  // The state now.
  core::CoreState Current();
  uint64_t Generation();

  // Adopts a state the engine returned and stores it.
  void Set(core::CoreState state);
  // The same for a call that started at `generation`: a state computed
  // before a drop is thrown away (false). With `store` false the state is
  // adopted but not written: the caller knows it differs from the stored one
  // in nothing that is ever read back, or that its next step stores it (a
  // decision is stored with its start: a crash between the two leaves the
  // state from before the decision, and the item is decided again). A
  // state whose last save failed is stored at the next chance, whatever
  // changed since.
  bool SetAt(uint64_t generation, core::CoreState state, bool store = true);
  // Adopts the state of an engine call that chose nothing, for a call that
  // started at `generation` (false when it moved on). It is stored only
  // when it differs from the state in memory in more than the time of the
  // last scan (which nothing reads back), or when memory already holds
  // something radio.db lacks (a state adopted unstored, a failed save, a
  // drop): an idle player asks the engine every second and would otherwise
  // write radio.db back as often.
  bool SetIdleAt(uint64_t generation, core::CoreState state);
  // Stores through `save` in place of the plain state row, for a save that
  // carries more in the same write-back (an item's play row): `save` gets
  // the adopted state and the state to store (the zero state while no store
  // is bound). It runs under `saveMu_`, so it must not call back into this
  // object or out of the player and the database. Not called when the
  // generation moved on (false).
  using SaveWith = std::function<Result<>(const core::CoreState& adopted, const core::CoreState& stored)>;
  bool SetAt(uint64_t generation, core::CoreState state, const SaveWith& save);
  // Runs `step` on the state in memory, in place, for a call that started at
  // `generation` (none: whatever the state is now): the check made five
  // times a second copies nothing. `step` answers whether the state changed
  // in substance; only then (or when the last save failed) is it stored.
  // When the generation moved on since, `step` runs on a copy that is
  // thrown away, as SetAt would throw its result away.
  void UpdateAt(std::optional<uint64_t> generation, const std::function<bool(core::CoreState&)>& step);
  // Forgets the state in memory and moves the generation on. Safe under the
  // on-air lock (OnAir's).
  void Drop();
  // Returns once any save under way is over: after Drop, nothing of the old
  // state is stored from then on. Never under the on-air lock (a save
  // writes radio.db).
  void AwaitSave();

private:
  // Writes the state to radio.db; under saveMu_, never under mu_.
  void writeBack(const core::CoreState& state, const SaveWith* save = nullptr) REQUIRES(saveMu_);

  const std::shared_ptr<RadioDB> db_;
  std::mutex saveMu_ ACQUIRED_BEFORE(mu_);
  bool unsaved_ GUARDED_BY(saveMu_) = false;  // the last save failed
  std::mutex mu_;
  core::CoreState state_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  // state_ differs from the last one stored in more than its scan time.
  bool unstored_ GUARDED_BY(mu_) = false;
};

}  // namespace radio
