#include "playback/scheduling_state.h"

#include "internal/base/log.h"

namespace radio {

namespace {

// Whether two states differ only in the time of the last scan for
// exact-time items, which is stored but never read back.
bool sameButScanTime(core::CoreState& a, const core::CoreState& b) {
  const Time scan = a.Playback.LastExactScan;
  a.Playback.LastExactScan = b.Playback.LastExactScan;
  const bool same = a == b;
  a.Playback.LastExactScan = scan;
  return same;
}

}  // namespace

SchedulingState::SchedulingState(std::shared_ptr<RadioDB> db) : db_(std::move(db)) {
  if (db_) state_ = db_->Rotation().LoadRotation();
}

std::pair<core::CoreState, uint64_t> SchedulingState::ForCall() {
  std::lock_guard lock(mu_);
  return {state_, generation_};
}

core::CoreState SchedulingState::Current() {
  std::lock_guard lock(mu_);
  return state_;
}

uint64_t SchedulingState::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

void SchedulingState::Set(core::CoreState state) { SetAt(Generation(), std::move(state)); }

bool SchedulingState::SetAt(uint64_t generation, core::CoreState state, bool store) {
  std::lock_guard save(saveMu_);
  if (unsaved_) store = true;
  {
    std::lock_guard lock(mu_);
    if (generation_ != generation) return false;
    if (!store) {
      state_ = std::move(state);
      unstored_ = true;
      return true;
    }
    state_ = state;
    unstored_ = false;
  }
  writeBack(state);
  return true;
}

bool SchedulingState::SetIdleAt(uint64_t generation, core::CoreState state) {
  std::lock_guard save(saveMu_);
  {
    std::lock_guard lock(mu_);
    if (generation_ != generation) return false;
    const bool store = unsaved_ || unstored_ || !sameButScanTime(state, state_);
    if (!store) {
      state_ = std::move(state);
      return true;
    }
    state_ = state;
    unstored_ = false;
  }
  writeBack(state);
  return true;
}

bool SchedulingState::SetAt(uint64_t generation, core::CoreState state, const SaveWith& save) {
  std::lock_guard lock(saveMu_);
  {
    std::lock_guard inner(mu_);
    if (generation_ != generation) return false;
    state_ = state;
    unstored_ = false;
  }
  writeBack(state, &save);
  return true;
}

void SchedulingState::UpdateAt(std::optional<uint64_t> generation,
                               const std::function<bool(core::CoreState&)>& step) {
  std::lock_guard save(saveMu_);
  core::CoreState toStore;
  {
    std::lock_guard lock(mu_);
    if (generation && *generation != generation_) {
      core::CoreState scratch = state_;
      step(scratch);
      return;
    }
    bool changed = step(state_);
    if (!changed && !unsaved_) return;
    toStore = state_;
    unstored_ = false;
  }
  writeBack(toStore);
}

void SchedulingState::writeBack(const core::CoreState& state, const SaveWith* save) {
  if (!db_) return;
  // An unbound device keeps no scheduling state of its own at rest.
  ServerIdentity id = db_->Server().LoadServerIdentity();
  const core::CoreState none;
  const core::CoreState& stored = id.StoreID != 0 ? state : none;
  Result<> saved = save != nullptr ? (*save)(state, stored) : db_->Rotation().SaveRotation(stored);
  // Logged when saving starts or stops failing, not at every retry: the
  // player saves several times a second.
  if (!saved && !unsaved_) Logf("state", "store scheduling state: {} (kept to retry)", saved.error());
  if (saved && unsaved_) Logf("state", "scheduling state stored again");
  unsaved_ = !saved;
}

void SchedulingState::Drop() {
  std::lock_guard lock(mu_);
  state_ = core::CoreState{};
  ++generation_;
  // radio.db may still hold the dropped programme's state.
  unstored_ = true;
}

void SchedulingState::AwaitSave() {
  // A save of the old state may be under way: once it is over, every later
  // one sees the new generation and stores nothing of the old programme.
  std::lock_guard save(saveMu_);
}

}  // namespace radio
