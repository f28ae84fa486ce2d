#pragma once

// One decision of the engine and the life of its reservation on the
// rotation state: reserved, started, ended (or failed before its start, or
// left over when the player's loop starts again).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cadence.h"
#include "core/commercial.h"
#include "core/state.h"
#include "core/template.h"

namespace core {

class ProgrammeIndex;

// Chooses and reserves the next item; none while a reservation is active or
// when nothing can be reserved now.
std::optional<Decision> Decide(const std::vector<PlaylistSchedule>& playlists, const std::vector<MediaSchedule>& media,
                               const QuotaStatuses& statuses, const RotationState& state,
                               const EligibilityContext& ctx, const CadencePolicy& cadence);

// Housekeeping before every decision: cadence, pattern, pending retry,
// daily cycle and exact-time ledger.
RotationState Prepare(const std::vector<MediaSchedule>& media, const CadencePolicy& cadence, RotationState state,
                      const EligibilityContext& ctx);
RotationState Prepare(const ProgrammeIndex& media, const CadencePolicy& cadence, RotationState state,
                      const EligibilityContext& ctx);
RotationState ReconcileExact(RotationState state, const EligibilityContext& ctx);

RotationState ConfirmStarted(int64_t id, RotationState state);
std::pair<RotationState, bool> applyOutcomeAt(int64_t id, PlaybackOutcome outcome, const Time& now,
                                              RotationState state);
RotationState FailedBeforeStart(int64_t id, const Time& now, RotationState state);
RotationState FailReserved(int64_t id, RotationState state);
RotationState RecoverAfterColdStart(RotationState state);

}  // namespace core
