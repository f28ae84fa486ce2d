#pragma once

// The entry points through which the player drives the engine. Each takes
// the whole state by value and returns the new one; the player replaces its
// copy with it and stores it before the next call. A caller that moves its
// state in spares the copy (PreemptNow runs five times a second).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cadence.h"
#include "core/decide.h"
#include "core/programme_index.h"
#include "core/state.h"

namespace core {

// Chooses the next item from the cached media. `programme` is every media
// the programme holds, cached or not: quota records are kept for those, so
// a file that leaves the cache for a while does not lose its plays of the
// day. None means nothing can be reserved now, or a reservation is active.
std::pair<CoreState, std::optional<Decision>> Advance(const std::vector<PlaylistSchedule>& playlists,
                                                      const std::vector<MediaSchedule>& media,
                                                      const CadencePolicy& cadence, CoreState state,
                                                      const EligibilityContext& ctx,
                                                      const std::vector<MediaSchedule>& programme);
// The same over the index of the cached media and the programme, which the
// caller keeps while its programme and cache stay the same: a decision then
// reads nothing twice that only the programme decides.
std::pair<CoreState, std::optional<Decision>> Advance(const std::vector<PlaylistSchedule>& playlists,
                                                      const ProgrammeIndex& media, const CadencePolicy& cadence,
                                                      CoreState state, const EligibilityContext& ctx);

// The chosen item could not be opened, verified, decoded or started.
CoreState FailBeforeStart(int64_t id, const Time& now, const std::vector<MediaSchedule>& programme,
                          CoreState state);
CoreState ConfirmStart(CoreState state, int64_t id);
CoreState Complete(int64_t id, PlaybackOutcome outcome, const Time& now, const std::vector<MediaSchedule>& programme,
                   CoreState state);
// Clears a reservation left active when the player's loop starts over.
CoreState RecoverAfterColdStartCore(const Time& now, const std::vector<MediaSchedule>& programme, CoreState state);
CoreState ApplyExactCreditToQuotaAndAcknowledge(const std::string& creditID, const Time& now, CoreState state);

// Must a due exact-time item interrupt the playing one? `cached` is the
// media whose files the player holds: an occurrence that cannot be played
// must not hide one that can.
struct Preemption {
  CoreState State;
  bool Interrupt = false;
  std::optional<ExactTimeOccurrence> Occurrence;
  // Whether the state changed in anything but the time of the last scan
  // (which nothing reads): only then does it need storing.
  bool Changed = false;
};
Preemption PreemptNow(const std::optional<ExactTimeOccurrence>& active, const std::vector<MediaSchedule>& cached,
                      bool activeIsMusic, CoreState state, const EligibilityContext& ctx);
// The same over the table of the cached exact-time media, which the player
// keeps while its programme and cache stay the same.
Preemption PreemptNow(const std::optional<ExactTimeOccurrence>& active, const ExactTimeTable& cached,
                      bool activeIsMusic, CoreState state, const EligibilityContext& ctx);

// The exact-time media of a list, in order: all that PreemptNow looks at.
// The player may pass these (worked out again when the programme or the
// cache changes) instead of every cached media; the answer is the same.
std::vector<MediaSchedule> ExactTimeMedia(const std::vector<MediaSchedule>& media);

int64_t quotaRequired(const std::vector<MediaSchedule>& media, const Reservation& reservation);

}  // namespace core
