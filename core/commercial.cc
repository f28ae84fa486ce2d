#include "core/commercial.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/eligibility.h"
#include "core/exacttime.h"
#include "core/family.h"
#include "core/programme_index.h"
#include "core/random.h"
#include "core/quota_internal.h"
#include "core/timeutil.h"

namespace core {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool jingleBlocked(const MediaSchedule& m, const Time& lastJingle, const Time& now) {
  return IsJingle(m) && JingleTooSoon(lastJingle, now);
}

}  // namespace

bool sameDay(const Time& a, const Time& b) { return !a.IsZero() && dateOnly(a) == dateOnly(b); }

bool conflictsBlock(const std::vector<std::string>& blockSet, const MediaSchedule& media) {
  if (!IsNormalSpot(media.Kind) || media.RequiredPlays > 0) return false;
  for (const auto& t : normalizeTags(media.Tags)) {
    if (contains(blockSet, t)) return true;
  }
  return false;
}

std::optional<CommercialSelection> SelectDueQuota(const std::vector<MediaSchedule>& media,
                                                  const QuotaStatuses& statuses, const BurnRotationSnapshot& pools,
                                                  const EligibilityContext& ctx,
                                                  const std::vector<std::string>& blockTags,
                                                  const std::vector<std::string>& blockFamilies,
                                                  const Time& lastJingle, const Time& now) {
  std::vector<quotaCand> cands;
  std::set<std::string> seen;
  for (const auto& m : media) {
    if (!seen.insert(m.ID).second) continue;
    if (!IsCommercial(m.Kind) || IsExactTime(m) || !IsEligibleAt(m, ctx)) continue;
    if (familiesOverlap(blockFamilies, m.Filename)) continue;
    if (jingleBlocked(m, lastJingle, now)) continue;
    auto it = statuses.find(m.ID);
    if (it == statuses.end() || it->second.Mode == QuotaNone || m.RequiredPlays <= 0) continue;
    cands.push_back({m, it->second});
  }
  std::vector<quotaCand> ranked = RankQuota(std::move(cands));

  bool jingleFirst = false;
  if (JingleOverdue(lastJingle, now)) {
    std::vector<quotaCand> jingles;
    for (const auto& c : ranked) {
      if (IsJingle(c.media)) jingles.push_back(c);
    }
    if (!jingles.empty()) {
      ranked = std::move(jingles);
      jingleFirst = true;
    }
  }
  if (!jingleFirst && !blockTags.empty()) {
    std::vector<quotaCand> clear;
    for (const auto& c : ranked) {
      if (!tagsOverlap(blockTags, c.media.Tags)) clear.push_back(c);
    }
    if (!clear.empty()) ranked = std::move(clear);
  }
  if (ranked.empty()) return std::nullopt;

  const QuotaStatus& lead = ranked.front().st;
  std::vector<std::string> ids;
  for (const auto& c : ranked) {
    if (c.st.Mode != lead.Mode || c.st.Debt != lead.Debt || c.st.Remaining != lead.Remaining) break;
    ids.push_back(c.media.ID);
  }
  std::set<std::string> preferred(ids.begin(), ids.end());
  BurnPick pick = BurnDecide(pools, RotationPoolKey{FamilyQuota, {}}, ids, preferred);
  if (!pick.OK) return std::nullopt;

  const quotaCand* chosen = nullptr;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ranked[i].media.ID == pick.ID) {
      chosen = &ranked[i];
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;

  CommercialSelection sel;
  sel.Media = chosen->media;
  sel.Reason = chosen->st.Mode == QuotaDistributed ? CommercialReason::DistributedQuota : CommercialReason::DailyQuota;
  sel.Rotation = pick.Snapshot;
  sel.BlockTags = concat(normalizeTags(blockTags), normalizeTags(chosen->media.Tags));
  sel.BlockFamilies = appendFamily(blockFamilies, chosen->media.Filename);
  return sel;
}

std::optional<CommercialSelection> SelectTaggedCommercial(const BurnRotationSnapshot& pools,
                                                          const std::vector<std::string>& blockTags,
                                                          const TemplateMatch& match,
                                                          const std::vector<std::string>& blockFamilies,
                                                          const Time& lastJingle, const Time& now) {
  std::vector<const MediaSchedule*> qualifying;
  std::set<std::string> seen;
  for (const auto& m : match.CandidateMedia) {
    if (seen.contains(m.ID)) continue;
    if (IsExactTime(m) || m.RequiredPlays >= 1) continue;
    if (jingleBlocked(m, lastJingle, now)) continue;
    if (familiesOverlap(blockFamilies, m.Filename)) continue;
    seen.insert(m.ID);
    qualifying.push_back(&m);
  }
  if (qualifying.empty()) return std::nullopt;

  std::vector<std::string> blockSet = normalizeTags(blockTags);
  std::vector<std::string> ids;
  std::set<std::string> preferred;
  for (const auto* m : qualifying) {
    ids.push_back(m->ID);
    if (!conflictsBlock(blockSet, *m)) preferred.insert(m->ID);
  }
  BurnPick pick = BurnDecide(pools, TemplatePoolKey(match.Template.Kind, match.Template.Tags), ids, preferred);
  if (!pick.OK) return std::nullopt;

  auto it = std::find_if(qualifying.begin(), qualifying.end(), [&](const MediaSchedule* m) { return m->ID == pick.ID; });
  if (it == qualifying.end()) return std::nullopt;
  const MediaSchedule& chosen = **it;

  CommercialSelection sel;
  sel.Media = chosen;
  sel.Reason = conflictsBlock(blockSet, chosen) ? CommercialReason::CyclicBlockFallback : CommercialReason::Cyclic;
  sel.Rotation = pick.Snapshot;
  sel.BlockTags = blockSet;
  if (IsNormalSpot(chosen.Kind) && chosen.RequiredPlays < 1) sel.BlockTags = concat(blockSet, normalizeTags(chosen.Tags));
  sel.BlockFamilies = appendFamily(blockFamilies, chosen.Filename);
  return sel;
}

namespace {

// The free commercials eligible now, each ID once (the first eligible
// entry of it), by position.
std::vector<size_t> cyclicCandidatesAt(const ProgrammeIndex& media, const EligibilityContext& ctx) {
  std::vector<size_t> out;
  std::unordered_set<std::string_view> seen;
  for (size_t i : media.FreeCommercials()) {
    if (!media.Eligible(i, ctx)) continue;
    if (media.HasRepeatedIDs() && !seen.insert(media[i].ID).second) continue;
    out.push_back(i);
  }
  return out;
}

using Cyclic = ProgrammeIndex::Stretch::Cyclic;

// The same with their IDs, kept for the stretch of the day when the index
// keeps one (else worked out into `scratch`).
const Cyclic& cyclicCandidates(const ProgrammeIndex& media, const EligibilityContext& ctx, Cyclic& scratch) {
  ProgrammeIndex::Stretch* s = media.StretchAt(ctx);
  if (s && s->cyclic) return *s->cyclic;
  Cyclic& out = s ? s->cyclic.emplace() : scratch;
  out.at = cyclicCandidatesAt(media, ctx);
  for (size_t i : out.at) out.ids.insert(media[i].ID);
  return out;
}

// Whether every planned ID is among the eligible free commercials. Within a
// stretch of the day their eligibility holds, so a plan found whole once is
// remembered there and the same plan asked again is only compared with it.
bool plannedAllEligible(const ProgrammeIndex& media, const EligibilityContext& ctx, const Cyclic& candidates,
                        const std::vector<std::string>& planned) {
  ProgrammeIndex::Stretch* s = media.StretchAt(ctx);
  if (s && s->wholePlan && *s->wholePlan == planned) return true;
  for (const auto& id : planned) {
    if (!candidates.ids.contains(id)) return false;
  }
  if (s) s->wholePlan = planned;
  return true;
}

}  // namespace

std::vector<MediaSchedule> CyclicCandidates(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx) {
  ProgrammeIndex index(media);
  std::vector<MediaSchedule> out;
  for (size_t i : cyclicCandidatesAt(index, ctx)) out.push_back(index[i]);
  return out;
}

CommercialCycleSnapshot ReconcileCycle(const CommercialCycleSnapshot& cycle, const std::vector<MediaSchedule>& media,
                                       const EligibilityContext& ctx) {
  return ReconcileCycle(cycle, ProgrammeIndex(media), ctx);
}

CommercialCycleSnapshot ReconcileCycle(CommercialCycleSnapshot cycle, const ProgrammeIndex& media,
                                       const EligibilityContext& ctx) {
  const Time& now = ctx.DateTime;
  if (!ctx.CommercialWindow.Contains(now)) return cycle;
  Cyclic scratch;
  const Cyclic& candidates = cyclicCandidates(media, ctx, scratch);
  const std::vector<size_t>& eligible = candidates.at;
  if (eligible.empty()) return cycle;
  bool stale = !sameDay(cycle.ScheduleDate, now) || cycle.PlannedMediaIDs.empty() || cycle.Cursor < 0 ||
               static_cast<uint64_t>(cycle.Cursor) >= cycle.PlannedMediaIDs.size();
  if (!stale && !plannedAllEligible(media, ctx, candidates, cycle.PlannedMediaIDs.Vec())) stale = true;
  if (!stale) return cycle;

  std::vector<std::string> ids;
  for (size_t i : eligible) ids.push_back(media[i].ID);
  // The product 31 × U is divided, not U alone: the seed moves with the day
  // and, within it, every 46 minutes or so.
  int64_t u = now.UnixSeconds();
  uint64_t seed = static_cast<uint64_t>(cycle.ShuffleRound) + 1 + static_cast<uint64_t>((31 * u) / 86400);
  SplitMix64 rng(seed);
  for (size_t i = ids.size() - 1; i >= 1; --i) {
    size_t j = static_cast<size_t>(rng.Below(i + 1));
    std::swap(ids[i], ids[j]);
  }

  CommercialCycleSnapshot out;
  out.ScheduleDate = dateOnly(now);
  out.PlannedMediaIDs = List<std::string>(std::move(ids));
  out.Cursor = 0;
  out.ShuffleRound = cycle.ShuffleRound + 1;
  return out;
}

}  // namespace core
