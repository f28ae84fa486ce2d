#pragma once

// The decision's own steps, shared by the engine's sources (the paced
// choice builds its reservation with them); not part of its interface.

#include <optional>
#include <string>
#include <vector>

#include "core/decide.h"
#include "core/programme_index.h"

namespace core {

// Decide over a state that Prepare has already made ready. The state is
// changed only with a decision (and then no longer matters: the decision
// carries the state to adopt, moved out of `state`). Each reserve step below
// keeps the same rule.
std::optional<Decision> decidePrepared(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                       const QuotaStatuses& statuses, RotationState& state,
                                       const EligibilityContext& ctx, const CadencePolicy& cadence);

Reservation baseRes(const RotationState& state, const std::string& mediaID, SelectionSource source);
// The same with the burn pools after it given, not copied from the state.
Reservation baseRes(const RotationState& state, const std::string& mediaID, SelectionSource source,
                    BurnRotationSnapshot burnAfter);
RotationState commitReserve(RotationState state, const Reservation& reservation);
// The decision of the media with the reservation: commitReserve of the
// state, the reservation moved into the decision.
Decision reserved(MediaSchedule media, SelectionSource source, Reservation reservation, RotationState state);

std::optional<Decision> reserveExact(const ProgrammeIndex& media, RotationState& state, const EligibilityContext& ctx);
std::optional<Decision> reserveMusic(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                     const CadencePolicy& cadence, RotationState& state,
                                     const EligibilityContext& ctx);
std::optional<Decision> pickTaggedSpot(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                       const QuotaStatuses& statuses, SelectionSource source, RotationState& state,
                                       const EligibilityContext& ctx, const CadencePolicy& cadence);
std::optional<Decision> pickFreeSpot(const std::vector<TemplateMatch>& matches, const CadencePolicy& cadence,
                                     SelectionSource source, RotationState& state, const EligibilityContext& ctx);
Decision commercialRes(SelectionSource source, const CadencePolicy& cadence, const Time& now, RotationState& state,
                       const CommercialSelection& selection, const TemplateIdentity& templateIdentity,
                       const TemplateIdentity& nextIdentity);

// The positions of the media without those that failed before their start
// in the last 20 minutes: selections try these first so that one bad file
// cannot hold its place while another candidate can fill it.
std::vector<size_t> withoutRecentFailures(const ProgrammeIndex& media, const RotationState& state, const Time& now);

RotationState applyCommit(RotationState state, const Reservation& reservation);
// ReconcileExact on the state in place.
void reconcileExactIn(RotationState& state, const EligibilityContext& ctx);
bool isCommercialSource(SelectionSource source);
int64_t quotaRunAfter(const RotationState& state, CommercialReason reason);

}  // namespace core
