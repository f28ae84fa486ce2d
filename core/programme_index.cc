#include "core/programme_index.h"

#include <algorithm>
#include <atomic>

#include "core/family.h"
#include "core/pacing.h"
#include "core/pool.h"
#include "core/timeutil.h"

namespace core {

ProgrammeIndex::ProgrammeIndex(std::vector<MediaSchedule> media, const std::vector<MediaSchedule>& programme)
    : media_(std::move(media)) {
  facts_.reserve(media_.size());
  for (const MediaSchedule& m : media_) {
    MediaRules rules = RulesOf(m);
    bool byStretch = rules.kind != MediaRules::kEvent && !rules.exact;
    std::string theme = commercialThemeKey(m.Filename);
    std::vector<std::string> words = familyKeyWords(theme);
    facts_.push_back({rules, byStretch, normalizeTags(m.Tags), IsJingle(m), primaryTag(m), std::move(theme),
                      std::move(words)});
  }
  for (const MediaSchedule& m : programme) known_.insert(m.ID);
  for (const MediaSchedule& m : media_) known_.insert(m.ID);
  derive();
}

ProgrammeIndex::ProgrammeIndex(std::vector<MediaSchedule> media) : ProgrammeIndex(std::move(media), {}) {}

void ProgrammeIndex::derive() {
  static std::atomic<uint64_t> made{0};
  generation_ = ++made;
  first_.clear();
  quota_.clear();
  free_.clear();
  commercials_.clear();
  repeated_ = false;
  std::unordered_set<std::string_view> quotaIDs;
  for (size_t i = 0; i < media_.size(); ++i) {
    const MediaSchedule& m = media_[i];
    if (!first_.emplace(m.ID, i).second) repeated_ = true;
    if (m.RequiredPlays >= 1) quotaIDs.insert(m.ID);
    const MediaRules& r = facts_[i].rules;
    if (!r.commercial()) continue;
    commercials_.push_back(i);
    if (!r.exact && m.RequiredPlays <= 0) free_.push_back(i);
  }
  for (size_t i = 0; i < media_.size(); ++i) {
    if (first_.at(media_[i].ID) == i && quotaIDs.contains(media_[i].ID)) quota_.push_back(i);
  }
  commercialIDs_.clear();
  for (size_t i : commercials_) commercialIDs_.push_back(media_[i].ID);
  std::ranges::sort(commercialIDs_);
  commercialIDs_.erase(std::unique(commercialIDs_.begin(), commercialIDs_.end()), commercialIDs_.end());
  exact_ = ExactTimeTable(media_);
  edges_.clear();
  for (const facts& f : facts_) {
    if (!f.byStretch || !f.rules.clocksValid) continue;
    edges_.push_back(2 * f.rules.startSecond);
    edges_.push_back(2 * f.rules.endSecond + 1);
  }
  std::ranges::sort(edges_);
  edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
}

namespace {

bool sameInstant(const Time& a, const Time& b) {
  return a.UnixSeconds() == b.UnixSeconds() && a.Nanosecond() == b.Nanosecond() && a.Location() == b.Location();
}

bool sameContext(const EligibilityContext& a, const EligibilityContext& b) {
  const CommercialWindow &wa = a.CommercialWindow, &wb = b.CommercialWindow;
  return a.ClockTrusted == b.ClockTrusted && sameInstant(a.DateTime, b.DateTime) && wa.Enabled == wb.Enabled &&
         sameInstant(wa.Start, wb.Start) && sameInstant(wa.End, wb.End);
}

}  // namespace

ProgrammeIndex::Stretch* ProgrammeIndex::StretchAt(const EligibilityContext& ctx) const {
  stretchMemo& m = memo_.get();
  if (m.asked && sameContext(m.ctx, ctx)) return m.answer;
  m.asked = true;
  m.ctx = ctx;
  m.answer = nullptr;
  std::optional<DayPoint> at = steadyDayPoint(ctx.DateTime);
  if (!at) return nullptr;
  stretchKey key{at->day, at->zone, static_cast<size_t>(std::ranges::upper_bound(edges_, at->tick) - edges_.begin()),
                 ctx.ClockTrusted, ctx.CommercialWindow.Contains(ctx.DateTime)};
  const CommercialWindow& w = ctx.CommercialWindow;
  if (w.Enabled && !clockEqual(w.Start, w.End)) {
    key.windowStart = secondsOfDay(w.Start);
    key.windowEnd = secondsOfDay(w.End);
    key.windowSlot = (at->tick >= 2 * key.windowStart ? 1 : 0) + (at->tick >= 2 * key.windowEnd + 1 ? 1 : 0);
  }
  if (m.key != key) {
    m.key = key;
    m.stretch.eligible.assign(media_.size(), -1);
    m.stretch.cyclic.reset();
    m.stretch.wholePlan.reset();
    m.stretch.matches.clear();
    m.stretch.quota.clear();
    ++m.stretch.turn;
  }
  m.answer = &m.stretch;
  return m.answer;
}

bool ProgrammeIndex::Eligible(size_t i, const EligibilityContext& ctx) const {
  if (facts_[i].byStretch) {
    if (Stretch* s = StretchAt(ctx)) {
      signed char& e = s->eligible[i];
      if (e < 0) e = eligibleWith(media_[i], Rules(i), ctx) ? 1 : 0;
      return e == 1;
    }
  }
  return eligibleWith(media_[i], Rules(i), ctx);
}

size_t ProgrammeIndex::Find(std::string_view id) const {
  // The map's keys are texts; the lookups are few per decision.
  auto it = first_.find(std::string(id));
  return it == first_.end() ? media_.size() : it->second;
}

ProgrammeIndex ProgrammeIndex::Subset(const std::vector<size_t>& positions) const {
  ProgrammeIndex out;
  out.media_.reserve(positions.size());
  out.facts_.reserve(positions.size());
  for (size_t i : positions) {
    out.media_.push_back(media_[i]);
    out.facts_.push_back(facts_[i]);
  }
  out.known_ = known_;
  out.derive();
  return out;
}

}  // namespace core
