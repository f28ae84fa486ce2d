#include "core/decide_internal.h"

#include <algorithm>
#include <set>

#include "core/eligibility.h"
#include "core/exacttime.h"
#include "core/pacing.h"
#include "core/pool.h"
#include "core/template_internal.h"
#include "core/timeutil.h"

namespace core {

namespace {

bool activeWithID(const RotationState& state, int64_t id) { return state.Active && state.Active->ID == id; }

// Runs a selection over the media without recent failures first, and over
// all of them only when that finds nothing.
template <class F>
std::optional<Decision> avoidingFailures(const ProgrammeIndex& media, const RotationState& state, const Time& now,
                                         F&& select) {
  if (state.Pacing.Failed.empty()) return select(media);
  std::vector<size_t> fresh = withoutRecentFailures(media, state, now);
  if (fresh.size() == media.size()) return select(media);
  if (auto d = select(media.Subset(fresh))) return d;
  return select(media);
}

}  // namespace

bool isCommercialSource(SelectionSource source) {
  return source == SelectionSource::CommercialCycle || source == SelectionSource::CommercialTemplate;
}

int64_t quotaRunAfter(const RotationState& state, CommercialReason reason) {
  return IsQuota(reason) ? state.QuotaSpotsSinceFree + 1 : 0;
}

std::vector<size_t> withoutRecentFailures(const ProgrammeIndex& media, const RotationState& state, const Time& now) {
  std::vector<size_t> out;
  out.reserve(media.size());
  for (size_t i = 0; i < media.size(); ++i) {
    if (state.Pacing.Failed.empty() || !failedRecently(state.Pacing, media[i].ID, now)) out.push_back(i);
  }
  return out;
}

Reservation baseRes(const RotationState& state, const std::string& mediaID, SelectionSource source) {
  return baseRes(state, mediaID, source, state.Burn);
}

Reservation baseRes(const RotationState& state, const std::string& mediaID, SelectionSource source,
                    BurnRotationSnapshot burnAfter) {
  Reservation r;
  r.ID = state.NextReservationID == 0 ? 1 : state.NextReservationID;
  r.MediaID = mediaID;
  r.Source = source;
  r.Phase = PhaseReserved;
  r.BurnAfter = std::move(burnAfter);
  r.CadenceAfter = state.Cadence;
  r.NextTemplateAfter = state.NextTemplate;
  r.LastMusicTagsAfter = state.LastMusicTags;
  r.BlockTagsAfter = state.BlockTags;
  r.BlockFamiliesAfter = state.BlockFamilies;
  r.CycleAfter = state.Cycle;
  r.LastJingleAtAfter = state.LastJingleAt;
  r.BankAfter = state.Bank;
  r.QuotaSpotsSinceFreeAfter = state.QuotaSpotsSinceFree;
  return r;
}

RotationState commitReserve(RotationState state, const Reservation& reservation) {
  state.NextReservationID = (state.NextReservationID == 0 ? 1 : state.NextReservationID) + 1;
  state.Active = reservation;
  return state;
}

Decision reserved(MediaSchedule media, SelectionSource source, Reservation reservation, RotationState state) {
  RotationState next = commitReserve(std::move(state), reservation);
  return Decision{std::move(media), source, std::move(reservation), std::move(next)};
}

RotationState applyCommit(RotationState out, const Reservation& r) {
  out.Burn = r.BurnAfter;
  out.Cadence = r.CadenceAfter;
  out.NextTemplate = r.NextTemplateAfter;
  out.LastMusicTags = r.LastMusicTagsAfter;
  out.BlockTags = r.BlockTagsAfter;
  out.BlockFamilies = r.BlockFamiliesAfter;
  out.Cycle = r.CycleAfter;
  out.LastJingleAt = r.LastJingleAtAfter;
  out.Bank = r.BankAfter;
  out.QuotaSpotsSinceFree = r.QuotaSpotsSinceFreeAfter;
  if (r.Source == SelectionSource::MusicTemplate) out.Pacing.QuotasInBlock = 0;
  return out;
}

void reconcileExactIn(RotationState& state, const EligibilityContext& ctx) {
  if (!ctx.ClockTrusted) return;
  state.ExactLedger.Prune(ctx.DateTime, 7);
  state.LastExactScan = ctx.DateTime;
}

RotationState ReconcileExact(RotationState state, const EligibilityContext& ctx) {
  reconcileExactIn(state, ctx);
  return state;
}

RotationState Prepare(const std::vector<MediaSchedule>& media, const CadencePolicy& cadence, RotationState state,
                      const EligibilityContext& ctx) {
  return Prepare(ProgrammeIndex(media), cadence, std::move(state), ctx);
}

RotationState Prepare(const ProgrammeIndex& media, const CadencePolicy& cadence, RotationState out,
                      const EligibilityContext& ctx) {
  out.Cadence = cadence.Reconcile(out.Cadence);
  std::string pattern = cadence.Pattern();
  if (out.CadencePattern != pattern) out.Cadence.ExpandedCommercialsUsed = 0;
  out.CadencePattern = pattern;
  if (out.PendingRetry) {
    const std::string& id = out.PendingRetry->MediaID;
    bool keep = false;
    for (size_t i = media.Find(id); i < media.size() && !keep; ++i) {
      const MediaRules& r = media.Rules(i);
      keep = media[i].ID == id && media.Eligible(i, ctx) && r.commercial() && !r.exact;
      if (!media.HasRepeatedIDs()) break;
    }
    if (!keep) out.PendingRetry.reset();
  }
  if (!out.Active && !out.PendingRetry) out.Cycle = ReconcileCycle(std::move(out.Cycle), media, ctx);
  reconcileExactIn(out, ctx);
  return out;
}

std::optional<Decision> reserveExact(const ProgrammeIndex& media, RotationState& state, const EligibilityContext& ctx) {
  std::vector<ExactTimeOccurrence> due = DueOccurrences(media.Exact(), state.ExactLedger, ctx);
  if (due.empty()) return std::nullopt;
  ExactTimeOccurrence& occ = due.front();
  Reservation r = baseRes(state, occ.Media.ID, SelectionSource::ExactTime);
  r.Exact = occ;
  return reserved(std::move(occ.Media), SelectionSource::ExactTime, std::move(r), std::move(state));
}

std::optional<Decision> reserveMusic(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                     const CadencePolicy& cadence, RotationState& state,
                                     const EligibilityContext& ctx) {
  auto at = musicMatchPositions(playlists, media, state.NextTemplate, ctx, state.LastMusicTags.Vec(), state.Bank);
  if (!at) return std::nullopt;
  const TemplateMatch* match = &at->Match;
  std::vector<std::string> ids;
  ids.reserve(at->Candidates.size());
  for (size_t i : at->Candidates) ids.push_back(media[i].ID);
  RotationPoolKey key = TemplatePoolKey(match->Template.Kind, match->Template.Tags);
  BurnPick pick = BurnDecide(state.Burn, key, ids, {});
  if (!pick.OK) return std::nullopt;
  const MediaSchedule* chosen = nullptr;
  for (size_t i : at->Candidates) {
    if (media[i].ID == pick.ID) chosen = &media[i];
  }
  if (chosen == nullptr) return std::nullopt;

  Reservation r = baseRes(state, chosen->ID, SelectionSource::MusicTemplate, std::move(pick.Snapshot));
  r.Template = match->Identity;
  r.TemplateTags = List<std::string>(match->Template.Tags);
  r.CadenceAfter = cadence.AdvanceAfterStart(state.Cadence, true);
  r.NextTemplateAfter = match->NextTemplateIdentity;
  r.LastMusicTagsAfter = List<std::string>(match->Template.Tags);
  r.BlockTagsAfter = List<std::string>::Emptied();
  r.BlockFamiliesAfter = List<std::string>::Emptied();
  if (!match->BankShares.empty()) {
    r.BankAfter = state.Bank.Commit(match->BankShares, BankKey(match->Template.Tags));
  }
  return reserved(*chosen, SelectionSource::MusicTemplate, std::move(r), std::move(state));
}

Decision commercialRes(SelectionSource source, const CadencePolicy& cadence, const Time& now, RotationState& state,
                       const CommercialSelection& sel, const TemplateIdentity& templateIdentity,
                       const TemplateIdentity& nextIdentity) {
  Reservation r = baseRes(state, sel.Media.ID, source);
  r.CommercialReason = sel.Reason;
  r.Template = templateIdentity;
  if (!sel.Rotation.Records.empty() || sel.Rotation.RandomCounter != 0) r.BurnAfter = sel.Rotation;
  r.CadenceAfter = cadence.AdvanceAfterStart(state.Cadence, true);
  r.BlockTagsAfter = List<std::string>(sel.BlockTags);
  r.BlockFamiliesAfter = List<std::string>(sel.BlockFamilies);
  r.CycleAfter = sel.Cycle;
  r.QuotaSpotsSinceFreeAfter = quotaRunAfter(state, sel.Reason);
  if (IsJingle(sel.Media) && !now.IsZero()) r.LastJingleAtAfter = now;
  r.NextTemplateAfter = nextIdentity;
  return reserved(sel.Media, source, std::move(r), std::move(state));
}

std::optional<Decision> pickFreeSpot(const std::vector<TemplateMatch>& matches, const CadencePolicy& cadence,
                                     SelectionSource source, RotationState& state, const EligibilityContext& ctx) {
  for (const auto& match : matches) {
    auto sel = SelectTaggedCommercial(state.Burn, state.BlockTags.Vec(), match, state.BlockFamilies.Vec(),
                                      state.LastJingleAt, ctx.DateTime);
    if (sel) {
      return commercialRes(source, cadence, ctx.DateTime, state, *sel, match.Identity, match.NextTemplateIdentity);
    }
  }
  return std::nullopt;
}

std::optional<Decision> pickTaggedSpot(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                       const QuotaStatuses& statuses, SelectionSource source, RotationState& state,
                                       const EligibilityContext& ctx, const CadencePolicy& cadence) {
  std::vector<TemplateMatch> matches = SelectCommercialMatches(playlists, media, state.NextTemplate, ctx);
  if (matches.empty()) return std::nullopt;
  if (state.QuotaSpotsSinceFree >= 3) {
    if (auto d = pickFreeSpot(matches, cadence, source, state, ctx)) return d;
  }
  std::vector<MediaSchedule> candidates;
  for (const auto& m : matches) candidates.insert(candidates.end(), m.CandidateMedia.begin(), m.CandidateMedia.end());
  auto sel = SelectDueQuota(candidates, statuses, state.Burn, ctx, state.BlockTags.Vec(), state.BlockFamilies.Vec(),
                            state.LastJingleAt, ctx.DateTime);
  if (sel) {
    return commercialRes(source, cadence, ctx.DateTime, state, *sel, matches.front().Identity,
                         matches.front().NextTemplateIdentity);
  }
  return pickFreeSpot(matches, cadence, source, state, ctx);
}

std::optional<Decision> decidePrepared(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                       const QuotaStatuses& statuses, RotationState& state,
                                       const EligibilityContext& ctx, const CadencePolicy& cadence) {
  const Time& now = ctx.DateTime;
  if (state.Active) return std::nullopt;
  // What the choice notes on the state only counts with a decision: without
  // one the prepared state is given back as it was.
  bool unnumbered = state.NextReservationID == 0;
  if (unnumbered) state.NextReservationID = 1;
  std::optional<PacingState> pacingBefore;
  auto decided = [&]() -> std::optional<Decision> {
    if (auto d = reserveExact(media, state, ctx)) return d;

    auto music = [&](RotationState& s) {
      return avoidingFailures(media, s, now, [&](const ProgrammeIndex& m) {
        return reserveMusic(playlists, m, cadence, s, ctx);
      });
    };

    if (cadence.SlotAt(state.Cadence, now, ctx.CommercialWindow) == SlotCommercial) {
      if (!firstSeenComplete(state.Pacing, media, now)) {
        PacingState seen = withFirstSeen(state.Pacing, media, now);
        pacingBefore = std::exchange(state.Pacing, std::move(seen));
      }
      if (auto d = reservePaced(playlists, media, statuses, false, state, ctx, cadence)) return d;
      return music(state);
    }
    if (auto d = reserveCadenceExpansion(playlists, media, statuses, state, ctx, cadence)) return d;
    if (auto d = music(state)) return d;
    return avoidingFailures(media, state, now, [&](const ProgrammeIndex& m) {
      return pickTaggedSpot(playlists, m, statuses, SelectionSource::CommercialTemplate, state, ctx, cadence);
    });
  }();
  if (!decided) {
    if (unnumbered) state.NextReservationID = 0;
    if (pacingBefore) state.Pacing = std::move(*pacingBefore);
  }
  return decided;
}

std::optional<Decision> Decide(const std::vector<PlaylistSchedule>& playlists, const std::vector<MediaSchedule>& media,
                               const QuotaStatuses& statuses, const RotationState& given,
                               const EligibilityContext& ctx, const CadencePolicy& cadence) {
  ProgrammeIndex index(media);
  RotationState state = Prepare(index, cadence, given, ctx);
  return decidePrepared(playlists, index, statuses, state, ctx, cadence);
}

RotationState ConfirmStarted(int64_t id, RotationState out) {
  if (!activeWithID(out, id) || out.Active->Phase != PhaseReserved) return out;
  if (out.Active->Source == SelectionSource::MusicTemplate) {
    Reservation r = std::move(*out.Active);
    out = applyCommit(std::move(out), r);
    out.Active = std::move(r);
  }
  out.Active->Phase = PhaseStarted;
  out.ConfirmedStarts += 1;
  return out;
}

std::pair<RotationState, bool> applyOutcomeAt(int64_t id, PlaybackOutcome outcome, const Time& now,
                                              RotationState out) {
  if (!activeWithID(out, id) || out.Active->Phase != PhaseStarted) return {std::move(out), false};
  Reservation r = std::move(*out.Active);
  out.Active.reset();
  bool credit = false;
  switch (r.Source) {
    case SelectionSource::ExactTime:
      if (r.Exact && !out.ExactLedger.IsConsumed(r.Exact->Key)) {
        credit = out.ExactLedger.Record(*r.Exact, outcome) == 1;
      }
      break;
    case SelectionSource::CommercialCycle:
    case SelectionSource::CommercialTemplate:
      if (outcome == PlaybackOutcome::Completed) {
        out = applyCommit(std::move(out), r);
        out.PendingRetry.reset();
        out.Pacing = withPlay(out.Pacing, r.MediaID, now);
      } else {
        out.NextTemplate = r.NextTemplateAfter;
        if (outcome == PlaybackOutcome::Failed) out.Pacing = withFailure(out.Pacing, r.MediaID, now);
      }
      break;
    default:
      break;
  }
  return {std::move(out), credit};
}

RotationState FailReserved(int64_t id, RotationState out) {
  if (!activeWithID(out, id)) return out;
  Reservation r = std::move(*out.Active);
  out.Active.reset();
  if (r.Exact && !out.ExactLedger.IsConsumed(r.Exact->Key)) out.ExactLedger.Record(*r.Exact, PlaybackOutcome::Failed);
  return out;
}

RotationState FailedBeforeStart(int64_t id, const Time& now, RotationState out) {
  if (activeWithID(out, id) && isCommercialSource(out.Active->Source)) {
    std::string mediaID = out.Active->MediaID;
    out.Active.reset();
    out.Pacing = withFailure(out.Pacing, mediaID, now);
    return out;
  }
  bool music = activeWithID(out, id) && out.Active->Source == SelectionSource::MusicTemplate;
  std::string mediaID = music ? out.Active->MediaID : "";
  out = FailReserved(id, std::move(out));
  // A track that cannot be opened would otherwise be drawn again by the next
  // decision (its pick was never adopted), for as long as its file stays.
  if (music) out.Pacing = withFailure(out.Pacing, mediaID, now);
  return out;
}

RotationState RecoverAfterColdStart(RotationState out) {
  if (!out.Active) return out;
  Reservation r = std::move(*out.Active);
  out.Active.reset();
  if (r.Source == SelectionSource::ExactTime && r.Exact && !out.ExactLedger.IsConsumed(r.Exact->Key)) {
    out.ExactLedger.Record(*r.Exact, r.Phase == PhaseStarted ? PlaybackOutcome::Interrupted
                                                            : PlaybackOutcome::Cancelled);
  }
  return out;
}

}  // namespace core
