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

// Chooses and reserves the next item; none while a reservation is active or
// when nothing can be reserved now.
std::optional<Decision> Decide(const std::vector<PlaylistSchedule>& playlists, const std::vector<MediaSchedule>& media,
                               const QuotaStatuses& statuses, const RotationState& state,
                               const EligibilityContext& ctx, const CadencePolicy& cadence);

// Housekeeping before every decision: cadence, pattern, pending retry,
// daily cycle and exact-time ledger.
RotationState Prepare(const std::vector<MediaSchedule>& media, const CadencePolicy& cadence, RotationState state,
                      const EligibilityContext& ctx);
// Decide over a state that Prepare has already made ready. The state is
// changed only with a decision (and then no longer matters: the decision
// carries the state to adopt).
std::optional<Decision> decidePrepared(const std::vector<PlaylistSchedule>& playlists,
                                       const std::vector<MediaSchedule>& media, const QuotaStatuses& statuses,
                                       RotationState& state, const EligibilityContext& ctx,
                                       const CadencePolicy& cadence);
RotationState ReconcileExact(RotationState state, const EligibilityContext& ctx);

Reservation baseRes(const RotationState& state, const std::string& mediaID, SelectionSource source);
RotationState commitReserve(RotationState state, const Reservation& reservation);

std::optional<Decision> reserveExact(const std::vector<MediaSchedule>& media, const RotationState& state,
                                     const EligibilityContext& ctx);
std::optional<Decision> reserveMusic(const std::vector<PlaylistSchedule>& playlists,
                                     const std::vector<MediaSchedule>& media, const CadencePolicy& cadence,
                                     const RotationState& state, const EligibilityContext& ctx);
std::optional<Decision> pickTaggedSpot(const std::vector<PlaylistSchedule>& playlists,
                                       const std::vector<MediaSchedule>& media, const QuotaStatuses& statuses,
                                       SelectionSource source, const RotationState& state,
                                       const EligibilityContext& ctx, const CadencePolicy& cadence);
std::optional<Decision> pickFreeSpot(const std::vector<TemplateMatch>& matches, const CadencePolicy& cadence,
                                     SelectionSource source, const RotationState& state,
                                     const EligibilityContext& ctx);
Decision commercialRes(SelectionSource source, const CadencePolicy& cadence, const Time& now,
                       const RotationState& state, const CommercialSelection& selection,
                       const TemplateIdentity& templateIdentity, const TemplateIdentity& nextIdentity);

// The media without those that failed before their start in the last 20
// minutes: selections try these first so that one bad file cannot hold its
// place while another candidate can fill it.
std::vector<MediaSchedule> withoutRecentFailures(const std::vector<MediaSchedule>& media, const RotationState& state,
                                                 const Time& now);

RotationState ConfirmStarted(int64_t id, RotationState state);
RotationState applyCommit(RotationState state, const Reservation& reservation);
std::pair<RotationState, bool> applyOutcomeAt(int64_t id, PlaybackOutcome outcome, const Time& now,
                                              RotationState state);
RotationState FailedBeforeStart(int64_t id, const Time& now, RotationState state);
RotationState FailReserved(int64_t id, RotationState state);
RotationState RecoverAfterColdStart(RotationState state);

bool isCommercialSource(SelectionSource source);
int64_t quotaRunAfter(const RotationState& state, CommercialReason reason);

}  // namespace core
