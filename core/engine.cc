#include "core/engine.h"

#include <algorithm>
#include <utility>

#include "core/decide_internal.h"
#include "core/exacttime.h"
#include "core/timeutil.h"

namespace core {

namespace {

bool activeWithID(const CoreState& state, int64_t id) {
  return state.Playback.Active && state.Playback.Active->ID == id;
}

void closeQuota(CoreState& state, PlaybackOutcome outcome, const Time& now,
                const std::vector<MediaSchedule>& programme) {
  const Reservation& r = *state.Playback.Active;
  if (!r.Quota) return;
  state.Quota.ApplyOutcome(*r.Quota, outcome, now, quotaRequired(programme, r));
}

}  // namespace

std::vector<MediaSchedule> ExactTimeMedia(const std::vector<MediaSchedule>& media) {
  std::vector<MediaSchedule> out;
  for (const auto& m : media) {
    if (IsExactTime(m)) out.push_back(m);
  }
  return out;
}

int64_t quotaRequired(const std::vector<MediaSchedule>& media, const Reservation& reservation) {
  for (const auto& m : media) {
    if (m.ID == reservation.MediaID) {
      if (m.RequiredPlays > 0) return m.RequiredPlays;
      break;
    }
  }
  return reservation.QuotaRequired > 0 ? reservation.QuotaRequired : 0;
}

std::pair<CoreState, std::optional<Decision>> Advance(const std::vector<PlaylistSchedule>& playlists,
                                                      const std::vector<MediaSchedule>& media,
                                                      const CadencePolicy& cadence, CoreState state,
                                                      const EligibilityContext& ctx,
                                                      const std::vector<MediaSchedule>& programme) {
  return Advance(playlists, ProgrammeIndex(media, programme), cadence, std::move(state), ctx);
}

std::pair<CoreState, std::optional<Decision>> Advance(const std::vector<PlaylistSchedule>& playlists,
                                                      const ProgrammeIndex& media, const CadencePolicy& cadence,
                                                      CoreState state, const EligibilityContext& ctx) {
  if (ctx.ClockTrusted) state.Quota.Prune(ctx.DateTime, media);
  // Only media with required plays have a quota status that any choice reads.
  const QuotaStatuses& statuses = state.Quota.KeptQuotaMediaStatuses(media, ctx);
  state.Playback = Prepare(media, cadence, std::move(state.Playback), ctx);
  std::optional<Decision> decision = decidePrepared(playlists, media, statuses, state.Playback, ctx, cadence);
  if (!decision) return {std::move(state), std::nullopt};
  if (decision->Reservation.CommercialReason && IsQuota(*decision->Reservation.CommercialReason)) {
    if (auto q = state.Quota.Reserve(decision->Media, ctx)) {
      decision->Reservation.Quota = q;
      decision->Reservation.QuotaRequired = decision->Media.RequiredPlays;
      decision->State.Active->Quota = q;
      decision->State.Active->QuotaRequired = decision->Media.RequiredPlays;
    }
  }
  // The decision keeps its own copy (callers read the state it carries)
  // without the consumed-key index: the state's own then stays unshared and
  // each record updates it in place.
  state.Playback = std::move(decision->State);
  decision->State = state.Playback;
  decision->State.ExactLedger.LetGoOfIndex();
  return {std::move(state), std::move(decision)};
}

CoreState FailBeforeStart(int64_t id, const Time& now, const std::vector<MediaSchedule>& programme,
                          CoreState state) {
  if (!activeWithID(state, id)) return state;
  closeQuota(state, PlaybackOutcome::Failed, now, programme);
  state.Playback = FailedBeforeStart(id, now, std::move(state.Playback));
  return state;
}

CoreState ConfirmStart(CoreState state, int64_t id) {
  state.Playback = ConfirmStarted(id, std::move(state.Playback));
  return state;
}

CoreState Complete(int64_t id, PlaybackOutcome outcome, const Time& now, const std::vector<MediaSchedule>& programme,
                   CoreState state) {
  if (!activeWithID(state, id)) return state;
  std::optional<ExactTimeOccurrence> exact = state.Playback.Active->Exact;
  closeQuota(state, outcome, now, programme);
  auto [playback, credit] = applyOutcomeAt(id, outcome, now, std::move(state.Playback));
  state.Playback = std::move(playback);
  if (credit && exact) {
    ExactPlayCredit c{exact->Key.Stable, exact->Media.ID, dateOnly(exact->ScheduledAt), 1};
    bool pending = std::ranges::any_of(std::as_const(state.PendingExactCredits),
                                       [&](const ExactPlayCredit& p) { return p.ID == c.ID; });
    if (!pending) {
      state.PendingExactCredits.push_back(c);
      state = ApplyExactCreditToQuotaAndAcknowledge(c.ID, now, std::move(state));
    }
  }
  return state;
}

CoreState RecoverAfterColdStartCore(const Time& now, const std::vector<MediaSchedule>& programme, CoreState state) {
  if (state.Playback.Active && state.Playback.Active->Quota) {
    closeQuota(state,
               state.Playback.Active->Phase == PhaseStarted ? PlaybackOutcome::Interrupted
                                                            : PlaybackOutcome::Cancelled,
               now, programme);
  }
  state.Playback = RecoverAfterColdStart(std::move(state.Playback));
  return state;
}

CoreState ApplyExactCreditToQuotaAndAcknowledge(const std::string& creditID, const Time& now, CoreState state) {
  if (creditID.empty()) return state;
  const List<ExactPlayCredit>& pending = state.PendingExactCredits;
  auto it = std::ranges::find_if(pending, [&](const ExactPlayCredit& c) { return c.ID == creditID; });
  if (it == pending.end()) return state;
  state.Quota.ApplyExactCredit(it->MediaID, it->BusinessDate, it->Delta, now);
  List<ExactPlayCredit> rest = List<ExactPlayCredit>::Emptied();
  bool removed = false;
  for (const auto& c : pending) {
    if (!removed && c.ID == creditID) {
      removed = true;
      continue;
    }
    rest.push_back(c);
  }
  state.PendingExactCredits = std::move(rest);
  return state;
}

namespace {

// The same check over either form of the exact-time media.
template <class Cached>
Preemption preempt(const std::optional<ExactTimeOccurrence>& active, const Cached& cached, bool activeIsMusic,
                   CoreState&& state, const EligibilityContext& ctx) {
  // The state is moved once, into the answer, and changed there in place.
  Preemption out{std::move(state), false, std::nullopt};
  // The scan only ever drops ledger entries.
  size_t kept = out.State.Playback.ExactLedger.Consumed.size();
  reconcileExactIn(out.State.Playback, ctx);
  out.Changed = out.State.Playback.ExactLedger.Consumed.size() != kept;
  auto [interrupt, occ] = DecidePreemption(active, cached, out.State.Playback.ExactLedger, activeIsMusic, ctx);
  out.Interrupt = interrupt;
  out.Occurrence = std::move(occ);
  return out;
}

}  // namespace

Preemption PreemptNow(const std::optional<ExactTimeOccurrence>& active, const std::vector<MediaSchedule>& cached,
                      bool activeIsMusic, CoreState state, const EligibilityContext& ctx) {
  return preempt(active, cached, activeIsMusic, std::move(state), ctx);
}

Preemption PreemptNow(const std::optional<ExactTimeOccurrence>& active, const ExactTimeTable& cached,
                      bool activeIsMusic, CoreState state, const EligibilityContext& ctx) {
  return preempt(active, cached, activeIsMusic, std::move(state), ctx);
}

}  // namespace core
