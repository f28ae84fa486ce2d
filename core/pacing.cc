#include "core/pacing.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/decide_internal.h"
#include "core/family.h"
#include "core/pool.h"
#include "core/programme_index.h"
#include "core/template.h"
#include "core/template_internal.h"
#include "core/quota_internal.h"
#include "core/timeutil.h"
#include "internal/base/text.h"

namespace core {

namespace {

int64_t minutesFloor(radio::Duration d) { return std::chrono::duration_cast<std::chrono::minutes>(d).count(); }

const QuotaStatus* statusOf(const QuotaStatuses& statuses, const std::string& id) {
  auto it = statuses.find(id);
  return it == statuses.end() ? nullptr : &it->second;
}

}  // namespace

PacingState rollTo(const PacingState& p, const Time& now) {
  if (sameDay(p.Date, now)) return p;
  PacingState out = p;
  out.Date = dateOnly(now);
  out.Plays = Table<PlayRecord>();
  out.FirstSeen = Table<Time>();
  return out;
}

namespace {

// lastPlay with "the pacing state holds today" worked out by the caller:
// the paced choice asks it for every candidate, and the day test costs a
// time-zone lookup.
std::pair<Time, bool> lastPlayOn(const PacingState& p, bool today, const std::string& id, const Time& now) {
  if (!today) return {Time(), false};
  auto it = p.Plays.find(id);
  if (it == p.Plays.end() || it->second.Last.IsZero() || it->second.Last.After(now)) return {Time(), false};
  return {it->second.Last, true};
}

radio::Duration sinceLastPlayOn(const PacingState& p, bool today, const std::string& id, const Time& now) {
  auto [last, found] = lastPlayOn(p, today, id, now);
  return found ? now.Sub(last) : radio::Duration::max();
}

}  // namespace

std::pair<Time, bool> lastPlay(const PacingState& p, const std::string& id, const Time& now) {
  return lastPlayOn(p, sameDay(p.Date, now), id, now);
}

radio::Duration sinceLastPlay(const PacingState& p, const std::string& id, const Time& now) {
  return sinceLastPlayOn(p, sameDay(p.Date, now), id, now);
}

PacingState withPlay(const PacingState& p, const std::string& id, const Time& now) {
  if (now.IsZero()) return p;
  if (!p.Date.IsZero() && dateOnly(now).Before(dateOnly(p.Date))) return p;
  PacingState out = rollTo(p, now);
  PlayRecord rec;
  if (auto it = std::as_const(out.Plays).find(id); it != out.Plays.Map().end()) rec = it->second;
  rec.Count += 1;
  rec.Last = now;
  out.Plays.insert_or_assign(id, rec);
  if (out.Failed.contains(id)) out.Failed.erase(id);
  return out;
}

PacingState withFailure(const PacingState& p, const std::string& id, const Time& now) {
  if (now.IsZero()) return p;
  PacingState out = p;
  if (!sameDay(out.FailedDate, now)) {
    out.FailedDate = dateOnly(now);
    out.Failed = Table<Time>();
  }
  out.Failed.insert_or_assign(id, now);
  return out;
}

bool failedRecently(const PacingState& p, const std::string& id, const Time& now) {
  auto it = p.Failed.find(id);
  if (it == p.Failed.end() || now.Before(it->second) || now.Sub(it->second) >= kFailureCooldown) return false;
  return sameDay(p.FailedDate, now);
}

PacingState withFirstSeen(const PacingState& p, const std::vector<MediaSchedule>& media, const Time& now) {
  PacingState out = rollTo(p, now);
  for (const auto& m : media) {
    if (!IsCommercial(m.Kind) || out.FirstSeen.contains(m.ID)) continue;
    out.FirstSeen.insert_or_assign(m.ID, now);
  }
  return out;
}

PacingState withFirstSeen(PacingState p, const ProgrammeIndex& media, const Time& now) {
  if (!sameDay(p.Date, now)) p = rollTo(p, now);
  for (const std::string& id : media.CommercialIDs()) {
    if (!p.FirstSeen.contains(id)) p.FirstSeen.insert_or_assign(id, now);
  }
  return p;
}

bool firstSeenComplete(const PacingState& p, const ProgrammeIndex& media, const Time& now) {
  if (!sameDay(p.Date, now)) return false;
  // Both in byte order: one walk over the two.
  const auto& seen = p.FirstSeen.Map();
  auto it = seen.begin();
  for (const std::string& id : media.CommercialIDs()) {
    while (it != seen.end() && it->first < id) ++it;
    if (it == seen.end() || it->first != id) return false;
  }
  return true;
}

bool idLess(const std::string& a, const std::string& b) {
  auto na = radio::ParseInt64(a);
  auto nb = radio::ParseInt64(b);
  if (na && nb) return *na < *nb;
  return a < b;
}

namespace {

// dayTieBreak with the day's number worked out by the caller, who compares
// many media on one day.
int64_t dayTieBreakOn(const std::string& id, int64_t d) {
  int64_t v;
  if (auto n = radio::ParseInt64(id)) {
    v = *n;
  } else {
    v = static_cast<int64_t>(fnv1a32(id));
  }
  uint64_t x = static_cast<uint64_t>(v) * 31u + static_cast<uint64_t>(d);
  uint64_t y = x ^ (x >> 32);
  int32_t s = static_cast<int32_t>(static_cast<uint32_t>(y & 0xffffffffu));
  int64_t r = static_cast<int64_t>(s) % 1000003;
  if (r < 0) r += 1000003;
  return r;
}

}  // namespace

int64_t dayTieBreak(const std::string& id, const Time& day) { return dayTieBreakOn(id, dayNumberOf(day)); }

int64_t commercialWindowMinutes(const CommercialWindow& window) {
  if (!window.Enabled || clockEqual(window.Start, window.End)) return 1440;
  int64_t secs = secondsOfDay(clockOf(window.End)) - secondsOfDay(clockOf(window.Start));
  if (secs < 0) secs += 24 * 3600;
  return secs / 60;
}

int64_t quotaIntervalMinutes(const MediaSchedule& media, const EligibilityContext& ctx) {
  return quotaIntervalMinutes(media, quotaMode(media), ctx);
}

namespace {

// The minutes between two plays of a media needing `required` plays in
// `span` minutes.
int64_t intervalIn(int64_t span, int64_t required) {
  int64_t n = required > 0 ? required : 1;
  int64_t out = span / n;
  return out < 2 ? 1 : out;
}

}  // namespace

int64_t quotaIntervalMinutes(const MediaSchedule& media, QuotaMode mode, const EligibilityContext& ctx) {
  int64_t span = commercialWindowMinutes(ctx.CommercialWindow);
  if (mode == QuotaDistributed) {
    if (auto w = resolveEffectiveWindow(media, ctx)) span = wholeMinutesBetween(w->start, w->end);
  }
  return intervalIn(span, media.RequiredPlays);
}

std::optional<radio::Duration> slotRemaining(const MediaSchedule& media, const QuotaStatus& status,
                                             const EligibilityContext& ctx) {
  if (status.Mode != QuotaDistributed || !status.EligibleNow || media.RequiredPlays <= 0) return std::nullopt;
  auto w = resolveEffectiveWindow(media, ctx);
  if (!w) return std::nullopt;
  auto [index, minute, length] = distributedSlot(*w, ctx.DateTime, media.RequiredPlays);
  (void)index;
  int64_t left = length - minute;
  return std::chrono::minutes(left < 0 ? 0 : left);
}

std::string primaryTag(const MediaSchedule& media) {
  if (media.Tags.empty()) return "default";
  auto n = normalizeTags({media.Tags.front()});
  return n.empty() ? "default" : n.front();
}

namespace {

// The candidates of one paced choice: positions in the programme's index,
// each ID once, with where each ID sits.
struct pacedCandidates {
  const ProgrammeIndex& media;
  std::vector<size_t> at;
  std::unordered_map<std::string_view, size_t> byID;
};

// The candidates played in the last 20 minutes (only those can close a
// theme gap) with their theme keys, found once for all the media one choice
// weighs.
struct recentThemes {
  bool today = false;
  // Each play's ID and the position of its media.
  std::vector<std::pair<std::string_view, size_t>> plays;
};

recentThemes recentThemesOf(const pacedCandidates& c, const Time& now, const PacingState& pacing) {
  recentThemes out;
  out.today = sameDay(pacing.Date, now);
  if (!out.today) return out;
  for (const auto& [id, rec] : pacing.Plays) {
    if (rec.Last.IsZero() || rec.Last.After(now) || now.Sub(rec.Last) >= kThemeGap) continue;
    auto other = c.byID.find(id);
    if (other == c.byID.end()) continue;
    out.plays.emplace_back(id, other->second);
  }
  return out;
}

bool outsideThemeGapOf(const recentThemes& recent, const ProgrammeIndex& media, size_t i) {
  if (!recent.today) return true;
  const std::string& key = media.ThemeKey(i);
  for (const auto& [id, other] : recent.plays) {
    if (id == media[i].ID) continue;
    if (key.empty()) return true;
    if (familyWordsMatch(key, media.ThemeWords(i), media.ThemeKey(other), media.ThemeWords(other))) return false;
  }
  return true;
}

size_t leastRecentlyPlayedOf(const ProgrammeIndex& media, const std::vector<size_t>& group, const Time& now,
                             const PacingState& pacing) {
  bool today = sameDay(pacing.Date, now);
  std::optional<int64_t> day;
  auto tieBreak = [&](const std::string& id) {
    if (!day) day = dayNumberOf(now);
    return dayTieBreakOn(id, *day);
  };
  size_t best = group.front();
  Time bestLast = lastPlayOn(pacing, today, media[best].ID, now).first;
  for (size_t k = 1; k < group.size(); ++k) {
    const MediaSchedule& m = media[group[k]];
    Time last = lastPlayOn(pacing, today, m.ID, now).first;
    if (last.Before(bestLast) || (last == bestLast && tieBreak(m.ID) < tieBreak(media[best].ID))) {
      best = group[k];
      bestLast = last;
    }
  }
  return best;
}

// quotaIntervalMinutes of the media at position i, from the window the
// index keeps for the stretch of the day when it keeps one.
int64_t quotaIntervalAt(const ProgrammeIndex& media, size_t i, const EligibilityContext& ctx) {
  const MediaSchedule& m = media[i];
  QuotaMode mode = quotaModeWith(m, media.Rules(i));
  if (mode == QuotaDistributed && m.RequiredPlays >= 1) {
    if (const KeptQuotaWindow* q = keptQuotaWindow(media, i, ctx)) {
      return intervalIn(q->has ? q->minutes : commercialWindowMinutes(ctx.CommercialWindow), m.RequiredPlays);
    }
  }
  return quotaIntervalMinutes(m, mode, ctx);
}

// slotRemaining of the media at position i, the same way.
std::optional<radio::Duration> slotRemainingAt(const ProgrammeIndex& media, size_t i, const QuotaStatus& status,
                                               const EligibilityContext& ctx) {
  const MediaSchedule& m = media[i];
  if (status.Mode != QuotaDistributed || !status.EligibleNow || m.RequiredPlays <= 0) return std::nullopt;
  const KeptQuotaWindow* q = keptQuotaWindow(media, i, ctx);
  std::optional<DayPoint> at = q ? steadyDayPoint(ctx.DateTime) : std::nullopt;
  if (!at) return slotRemaining(m, status, ctx);
  if (!q->has) return std::nullopt;
  auto [index, minute, length] = distributedSlotIn(q->minutes, q->MinutesTo(ctx.DateTime, *at), m.RequiredPlays);
  (void)index;
  int64_t left = length - minute;
  return std::chrono::minutes(left < 0 ? 0 : left);
}

std::vector<size_t> readyQuotasOf(const ProgrammeIndex& media, const std::vector<size_t>& candidates,
                                  const QuotaStatuses& statuses, const EligibilityContext& ctx,
                                  const PacingState& pacing) {
  std::vector<size_t> out;
  bool today = sameDay(pacing.Date, ctx.DateTime);
  for (size_t i : candidates) {
    const MediaSchedule& m = media[i];
    if (m.RequiredPlays <= 0) continue;
    const QuotaStatus* st = statusOf(statuses, m.ID);
    if (st == nullptr || st->Mode == QuotaNone || !st->EligibleNow) continue;
    int64_t gap = (quotaIntervalAt(media, i, ctx) + 1) / 2;
    if (sinceLastPlayOn(pacing, today, m.ID, ctx.DateTime) < std::chrono::minutes(gap)) continue;
    out.push_back(i);
  }
  return out;
}

std::optional<size_t> pickQuotaOf(const ProgrammeIndex& media, const std::vector<size_t>& list,
                                  const recentThemes& recent, const QuotaStatuses& statuses,
                                  const EligibilityContext& ctx) {
  using Key = std::tuple<int, int64_t, int64_t, int64_t>;
  std::optional<size_t> best;
  Key bestKey{};
  for (size_t i : list) {
    const MediaSchedule& m = media[i];
    const QuotaStatus* st = statusOf(statuses, m.ID);
    QuotaStatus none;
    const QuotaStatus& s = st ? *st : none;
    auto left = slotRemainingAt(media, i, s, ctx);
    Key key{outsideThemeGapOf(recent, media, i) ? 0 : 1,
            left ? minutesFloor(*left) : std::numeric_limits<int64_t>::max(), -s.Remaining, -m.Priority};
    if (!best || key < bestKey || (key == bestKey && idLess(m.ID, media[*best].ID))) {
      best = i;
      bestKey = key;
    }
  }
  return best;
}

struct pacedPick {
  std::optional<size_t> at;
  bool quota = false;
  bool fallback = false;
};

pacedPick decidePacingOf(const pacedCandidates& c, const QuotaStatuses& statuses,
                         const std::vector<std::string>& blockTags, const EligibilityContext& ctx,
                         const PacingState& pacing) {
  const ProgrammeIndex& media = c.media;
  const Time& now = ctx.DateTime;
  bool today = sameDay(pacing.Date, now);
  std::vector<size_t> live;
  for (size_t i : c.at) {
    if (!failedRecently(pacing, media[i].ID, now)) live.push_back(i);
  }
  if (live.empty()) return {};

  recentThemes recent = recentThemesOf(c, now, pacing);
  std::vector<size_t> ready = readyQuotasOf(media, live, statuses, ctx, pacing);
  std::vector<size_t> urgent;
  for (size_t i : ready) {
    const QuotaStatus* st = statusOf(statuses, media[i].ID);
    auto left = st ? slotRemainingAt(media, i, *st, ctx) : std::nullopt;
    if (left && *left <= std::chrono::minutes(kUrgentSlotMinutes)) urgent.push_back(i);
  }
  if (auto i = pickQuotaOf(media, urgent, recent, statuses, ctx)) return {i, true, false};
  if (pacing.QuotasInBlock <= 0) {
    if (auto i = pickQuotaOf(media, ready, recent, statuses, ctx)) return {i, true, false};
  }

  // Free commercials grouped by their first tag; each group offers the
  // member it played least recently, if that one is far enough from its own
  // last play and from the last play of its theme.
  std::vector<std::string_view> groupOrder;
  std::unordered_map<std::string_view, std::vector<size_t>> groups;
  for (size_t i : live) {
    if (media[i].RequiredPlays >= 1) continue;
    std::string_view tag = media.PrimaryTag(i);
    auto [it, added] = groups.try_emplace(tag);
    if (added) groupOrder.push_back(tag);
    it->second.push_back(i);
  }
  struct Runner {
    size_t at;
    double ratio;
    Time last;
  };
  std::vector<Runner> running;
  for (std::string_view tag : groupOrder) {
    size_t i = leastRecentlyPlayedOf(media, groups[tag], now, pacing);
    const MediaSchedule& m = media[i];
    if (sinceLastPlayOn(pacing, today, m.ID, now) < kFreeRepeatGap) continue;
    if (!outsideThemeGapOf(recent, media, i)) continue;
    running.push_back({i, paceRatio(m, ctx, pacing), lastPlayOn(pacing, today, m.ID, now).first});
  }
  if (!running.empty()) {
    std::stable_sort(running.begin(), running.end(), [&](const Runner& a, const Runner& b) {
      if (a.ratio != b.ratio) return a.ratio < b.ratio;
      if (a.last != b.last) return a.last < b.last;
      return media[a.at].Priority > media[b.at].Priority;
    });
    std::vector<std::string> blockSet = normalizeTags(blockTags);
    for (const auto& r : running) {
      bool hit = false;
      for (const auto& t : media.Tags(r.at)) {
        if (std::find(blockSet.begin(), blockSet.end(), t) != blockSet.end()) hit = true;
      }
      if (!hit) return {r.at, false, false};
    }
    return {running.front().at, false, true};
  }
  if (auto i = pickQuotaOf(media, ready, recent, statuses, ctx)) return {i, true, false};
  return {};
}

}  // namespace

double availableMinutes(const MediaSchedule& media, const EligibilityContext& ctx, const PacingState& pacing) {
  const Time& now = ctx.DateTime;
  Time day = dateOnly(now);
  Time start = day;
  const CommercialWindow& w = ctx.CommercialWindow;
  if (w.Enabled && !clockEqual(w.Start, w.End)) start = atDateClock(day, w.Start);
  if (auto c = parseClock(media.AllowTimeStart)) {
    Time t = atDateClock(day, *c);
    if (t.After(start)) start = t;
  }
  if (sameDay(pacing.Date, now)) {
    if (auto it = pacing.FirstSeen.find(media.ID); it != pacing.FirstSeen.end() && it->second.After(start)) {
      start = it->second;
    }
  }
  if (!now.After(start)) return 0;
  return std::chrono::duration<double, std::ratio<60>>(now.Sub(start)).count();
}

double paceRatio(const MediaSchedule& media, const EligibilityContext& ctx, const PacingState& pacing) {
  int64_t plays = 0;
  if (sameDay(pacing.Date, ctx.DateTime)) {
    if (auto it = pacing.Plays.find(media.ID); it != pacing.Plays.end()) plays = it->second.Count;
  }
  double weight = 0.5 * static_cast<double>(std::clamp<int64_t>(media.Priority, 1, 5));
  return static_cast<double>(plays) / ((availableMinutes(media, ctx, pacing) + 15.0) * weight);
}

std::set<int64_t> expandableMusicSlots(const std::vector<CadenceSlot>& slots) {
  std::set<int64_t> out;
  int64_t n = static_cast<int64_t>(slots.size());
  int64_t music = std::count(slots.begin(), slots.end(), SlotMusic);
  if (music < 2) return out;
  for (int64_t i = 0; i < n; ++i) {
    if (slots[i] != SlotMusic) continue;
    if (music == n) {
      if (i != 0) out.insert(i);
    } else if (slots[(i + n - 1) % n] == SlotMusic) {
      out.insert(i);
    }
  }
  return out;
}


PacingChoice decidePacing(const std::vector<MediaSchedule>& candidates, const QuotaStatuses& statuses,
                          const std::vector<std::string>& blockTags, const EligibilityContext& ctx,
                          const PacingState& pacing) {
  ProgrammeIndex media(candidates);
  pacedCandidates c{media, {}, {}};
  for (size_t i = 0; i < media.size(); ++i) {
    c.at.push_back(i);
    c.byID.emplace(media[i].ID, i);
  }
  pacedPick pick = decidePacingOf(c, statuses, blockTags, ctx, pacing);
  if (!pick.at) return {};
  return {media[*pick.at], pick.quota, pick.fallback};
}

std::optional<Decision> reservePaced(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                     const QuotaStatuses& statuses, bool expansion, RotationState& state,
                                     const EligibilityContext& ctx, const CadencePolicy& cadence) {
  const Time& now = ctx.DateTime;
  // By position: the matched media are only looked at, never kept.
  std::vector<CommercialMatchAt> matches = commercialMatchPositions(playlists, media, state.NextTemplate, ctx);
  pacedCandidates candidates{media, {}, {}};
  // Jingles keep their spacing here as in the other pickers; without this a
  // block could open and close with two different jingles.
  bool jingleTooSoon = JingleTooSoon(state.LastJingleAt, now);
  if (!media.HasRepeatedIDs()) {
    // Each ID is one position: the candidates are the matched positions.
    std::vector<char> matched(media.size(), 0);
    for (const auto& m : matches) {
      for (size_t i : m.Candidates) matched[i] = 1;
    }
    for (size_t i = 0; i < media.size(); ++i) {
      if (matched[i] && !(jingleTooSoon && media.Jingle(i))) candidates.at.push_back(i);
    }
    candidates.byID.reserve(candidates.at.size());
    for (size_t i : candidates.at) candidates.byID.emplace(media[i].ID, i);
  } else {
    // The first position of each matched ID, which need not be a matched
    // one.
    std::unordered_set<std::string_view> matched;
    for (const auto& m : matches) {
      for (size_t i : m.Candidates) matched.insert(media[i].ID);
    }
    for (size_t i = 0; i < media.size(); ++i) {
      if (jingleTooSoon && media.Jingle(i)) continue;
      const std::string& id = media[i].ID;
      if (matched.contains(id) && candidates.byID.emplace(id, i).second) candidates.at.push_back(i);
    }
  }
  std::optional<PacingState> updated;
  if (!firstSeenComplete(state.Pacing, media, now)) updated = withFirstSeen(state.Pacing, media, now);
  const PacingState& pacing = updated ? *updated : state.Pacing;
  pacedPick pick = decidePacingOf(candidates, statuses, state.BlockTags.Vec(), ctx, pacing);
  if (!pick.at) return std::nullopt;
  if (expansion && !pick.quota) return std::nullopt;
  PacingChoice choice{media[*pick.at], pick.quota, pick.fallback};
  const MediaSchedule& chosen = *choice.Media;

  CommercialReason reason;
  if (choice.Quota) {
    const QuotaStatus* st = statusOf(statuses, chosen.ID);
    reason = st && st->Mode == QuotaDistributed ? CommercialReason::DistributedQuota : CommercialReason::DailyQuota;
  } else {
    reason = choice.Fallback ? CommercialReason::CyclicBlockFallback : CommercialReason::Cyclic;
  }

  // Chosen: the state is the decision's from here on.
  const std::optional<TemplateIdentity> nextTemplate = state.NextTemplate;
  const CadenceState cadenceBefore = state.Cadence;
  const Time lastJingle = state.LastJingleAt;
  if (updated) state.Pacing = std::move(*updated);
  if (choice.Quota) state.Pacing.QuotasInBlock += 1;

  Reservation res = baseRes(state, chosen.ID, SelectionSource::CommercialCycle);
  res.CommercialReason = reason;
  res.NextTemplateAfter = nextTemplate;
  for (const auto& m : matches) {
    bool holds = std::any_of(m.Candidates.begin(), m.Candidates.end(),
                             [&](size_t i) { return media[i].ID == chosen.ID; });
    if (holds) {
      res.Template = m.Identity;
      res.NextTemplateAfter = m.NextTemplateIdentity;
      break;
    }
  }
  res.CadenceAfter = expansion ? cadence.AdvanceAfterExpansion(cadenceBefore) : cadence.AdvanceAfterStart(cadenceBefore, true);
  std::vector<std::string> block = state.BlockTags.Vec();
  if (IsNormalSpot(chosen.Kind)) block.insert(block.end(), chosen.Tags.begin(), chosen.Tags.end());
  res.BlockTagsAfter = List<std::string>::Emptied();
  for (auto& t : normalizeTags(block)) res.BlockTagsAfter.push_back(t);
  res.LastJingleAtAfter = IsJingle(chosen) ? now : lastJingle;
  res.DecidedAt = now;
  return reserved(chosen, SelectionSource::CommercialCycle, std::move(res), std::move(state));
}

std::optional<Decision> reserveCadenceExpansion(const std::vector<PlaylistSchedule>& playlists,
                                                const ProgrammeIndex& media, const QuotaStatuses& statuses,
                                                RotationState& state, const EligibilityContext& ctx,
                                                const CadencePolicy& cadence) {
  int64_t n = static_cast<int64_t>(cadence.Slots.size());
  if (n == 0 || state.Cadence.ExpandedCommercialsUsed > 0) return std::nullopt;
  int64_t slot = ((state.Cadence.SlotIndex % n) + n) % n;
  if (!expandableMusicSlots(cadence.Slots).contains(slot)) return std::nullopt;
  return reservePaced(playlists, media, statuses, true, state, ctx, cadence);
}

}  // namespace core
