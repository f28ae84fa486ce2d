#include "core/exacttime.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/eligibility.h"
#include "core/timeutil.h"

namespace core {

namespace {

constexpr int64_t kDay = 24 * 3600;

std::string trimBlanksTabs(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string dayText(const Time& day) {
  radio::CivilFields f = day.Fields();
  return fmt::format("{:04d}-{:02d}-{:02d}", f.year, f.month, f.day);
}

// The span from start to end clock, forward over midnight, in seconds.
int64_t forwardSpan(const Time& start, const Time& end) {
  int64_t d = secondsOfDay(end) - secondsOfDay(start);
  return d < 0 ? d + kDay : d;
}

// The instants of an occurrence follow from its wall-clock texts by plain
// arithmetic while the zone's offset stays the same, and its window lasts
// minutes: when the offset is the same a day either side of now (the tz
// database has no two changes within two days), now's time of day alone
// can rule an occurrence out.
bool steadyOffset(const Time& now) {
  int off = now.Fields().offset_seconds;
  return now.Add(std::chrono::hours(-26)).Fields().offset_seconds == off &&
         now.Add(std::chrono::hours(26)).Fields().offset_seconds == off;
}

// The daily window of an exact-time media as (opening second of the day,
// seconds it stays open); none when its clocks do not parse.
std::optional<std::pair<int64_t, int64_t>> dailyWindow(const MediaSchedule& media) {
  if (IsEvent(media.Kind)) {
    auto e = parseClock(media.EventStartTime);
    if (!e) return std::nullopt;
    return std::pair<int64_t, int64_t>{secondsOfDay(*e), 60};
  }
  auto st = parseClock(media.AllowTimeStart), en = parseClock(media.AllowTimeEnd);
  if (!st || !en) return std::nullopt;
  int64_t lo = ((secondsOfDay(*st) - 120) % kDay + kDay) % kDay;
  return std::pair<int64_t, int64_t>{lo, forwardSpan(*st, *en) + 240};
}

bool inDailyWindow(int64_t lo, int64_t span, int64_t nowSeconds) {
  int64_t d = ((nowSeconds - lo) % kDay + kDay) % kDay;
  return d <= span;
}

// Whether now's time of day (whole seconds) can lie in the window of an
// exact-time media; false rules it out for certain under a steady offset.
bool mayBeDueAt(const MediaSchedule& media, int64_t nowSeconds) {
  auto w = dailyWindow(media);
  return !w || inDailyWindow(w->first, w->second, nowSeconds);
}

}  // namespace

bool IsExactTime(const MediaSchedule& media) {
  if (IsEvent(media.Kind)) return parseClock(media.EventStartTime).has_value();
  if (IsCommercial(media.Kind)) {
    auto s = parseClock(media.AllowTimeStart), e = parseClock(media.AllowTimeEnd);
    return s && e && forwardSpan(*s, *e) <= 60;
  }
  return false;
}

namespace {

// The occurrence on a day, with its key only when `keyed` (the key costs a
// formatted time and is needed only for the occurrence finally returned).
std::optional<ExactTimeOccurrence> occurrence(const Time& day, const MediaSchedule& media, bool keyed) {
  if (!dateAllowed(day, media)) return std::nullopt;
  ExactTimeOccurrence o;
  if (IsEvent(media.Kind)) {
    Time s = atDateClock(day, *parseClock(media.EventStartTime));
    o.Type = ExactEvent;
    o.ScheduledAt = s;
    o.WindowStart = s;
    o.WindowEnd = s.Add(std::chrono::seconds(60));
    if (keyed) {
      std::string instance = trimBlanksTabs(media.EventInstanceID);
      o.Key.Stable = instance.empty() ? "event-media|" + dayText(day) + "|" + media.ID
                                      : "event|" + dayText(day) + "|" + instance;
    }
  } else {
    Time startClock = *parseClock(media.AllowTimeStart), endClock = *parseClock(media.AllowTimeEnd);
    Time s = atDateClock(day, startClock);
    Time e = atDateClock(endClock.Before(startClock) ? addDays(day, 1) : day, endClock);
    o.Type = ExactSpot;
    o.ScheduledAt = s;
    o.WindowStart = s.Add(std::chrono::seconds(-120));
    o.WindowEnd = e.Add(std::chrono::seconds(120));
    // The scheduled instant has no fraction, so the stamp carries none.
    if (keyed) o.Key.Stable = "scheduled|EXACT_SPOT|" + radio::FormatRFC3339(s) + "|" + media.ID;
  }
  if (keyed) o.Media = media;
  return o;
}

}  // namespace

std::optional<ExactTimeOccurrence> OccurrenceOn(const Time& day, const MediaSchedule& media) {
  if (!IsExactTime(media)) return std::nullopt;
  return occurrence(day, media, true);
}

std::optional<ExactTimeOccurrence> OccurrenceAt(const Time& now, const MediaSchedule& media) {
  if (!IsExactTime(media)) return std::nullopt;
  for (int64_t d : {-1, 0, 1}) {
    Time day = addDays(now, d);
    auto o = occurrence(day, media, false);
    if (o && !now.Before(o->WindowStart) && !now.After(o->WindowEnd)) return occurrence(day, media, true);
  }
  return std::nullopt;
}

bool lessExact(const ExactTimeOccurrence& a, const ExactTimeOccurrence& b) {
  if (a.Type != b.Type) return a.Type == ExactEvent;
  if (a.Media.InterruptMusic != b.Media.InterruptMusic) return a.Media.InterruptMusic;
  if (a.Media.Priority != b.Media.Priority) return a.Media.Priority > b.Media.Priority;
  if (a.ScheduledAt != b.ScheduledAt) return a.ScheduledAt < b.ScheduledAt;
  if (a.Key.Stable != b.Key.Stable) return a.Key.Stable < b.Key.Stable;
  return a.Media.ID < b.Media.ID;
}

namespace {

// The seconds from a day's midnight between which an exact-time media's
// occurrence on that day may hold now. When the zone's offset is steady
// around now, a window that holds now lies within minutes of it, where
// wall-clock arithmetic gives the same instants as the zone: now's time of
// day (whole seconds) tells which day's occurrence alone can hold now, and
// that one is then checked as OccurrenceAt does.
std::pair<int64_t, int64_t> steadySpan(const MediaSchedule& m) {
  if (IsEvent(m.Kind)) {
    int64_t start = secondsOfDay(*parseClock(m.EventStartTime));
    return {start, start + 60};
  }
  Time s = *parseClock(m.AllowTimeStart), e = *parseClock(m.AllowTimeEnd);
  return {secondsOfDay(s) - 120, secondsOfDay(s) + forwardSpan(s, e) + 120};
}

// Calls on(d) for the one day (d days from now's) whose occurrence can hold
// now, if any, and gives its answer (null for none).
template <class F>
const ExactTimeOccurrence* steadyOccurrence(const Time& now, int64_t nowSecond, int64_t start, int64_t end, F&& on) {
  bool whole = now.Nanosecond() == 0;
  for (int64_t d : {-1, 0, 1}) {
    int64_t t = nowSecond - d * kDay;  // now, in seconds from that day's midnight
    if (t < start || t > end || (t == end && !whole)) continue;
    const std::optional<ExactTimeOccurrence>& o = on(d);
    if (o && !now.Before(o->WindowStart) && !now.After(o->WindowEnd)) return &*o;
    return nullptr;
  }
  return nullptr;
}

// The rules IsEligibleAt adds to an occurrence at now.
bool admittedNow(const MediaSchedule& m, const EligibilityContext& ctx) {
  if (m.NeedCorrectDatetime && !ctx.ClockTrusted) return false;
  return IsMusic(m.Kind) || IsEvent(m.Kind) || ctx.CommercialWindow.Contains(ctx.DateTime);
}

// Whether an occurrence found by `find` is due: those rules, and the ledger.
template <class Find>
std::optional<ExactTimeOccurrence> dueNow(const MediaSchedule& m, const ExecutionLedger& ledger,
                                          const EligibilityContext& ctx, Find&& find) {
  if (!admittedNow(m, ctx)) return std::nullopt;
  std::optional<ExactTimeOccurrence> o = find();
  if (!o || ledger.IsConsumed(o->Key)) return std::nullopt;
  return o;
}

const ExactTimeOccurrence& occ(const ExactTimeOccurrence& o) { return o; }
const ExactTimeOccurrence& occ(const ExactTimeOccurrence* o) { return *o; }

// Occurrences, or pointers to them, in the order lessExact puts them.
template <class T>
void sortExact(std::vector<T>& due) {
  for (size_t i = 0; i < due.size(); ++i) {
    for (size_t j = i + 1; j < due.size(); ++j) {
      if (lessExact(occ(due[j]), occ(due[i]))) std::swap(due[i], due[j]);
    }
  }
}

std::pair<bool, std::optional<ExactTimeOccurrence>> preemptionAmong(const std::vector<const ExactTimeOccurrence*>& due,
                                                                    const std::optional<ExactTimeOccurrence>& active,
                                                                    bool activeIsMusic) {
  for (const ExactTimeOccurrence* o : due) {
    if (!o->Media.InterruptMusic) continue;
    if (!(o->Type == ExactEvent || (o->Type == ExactSpot && activeIsMusic))) continue;
    if (active && o->Key == active->Key) continue;
    if (active && active->Type == ExactEvent && !lessExact(*o, *active)) return {false, std::nullopt};
    return {true, *o};
  }
  return {false, std::nullopt};
}

std::pair<bool, std::optional<ExactTimeOccurrence>> preemptionAmong(const std::vector<ExactTimeOccurrence>& due,
                                                                    const std::optional<ExactTimeOccurrence>& active,
                                                                    bool activeIsMusic) {
  std::vector<const ExactTimeOccurrence*> at;
  for (const ExactTimeOccurrence& o : due) at.push_back(&o);
  return preemptionAmong(at, active, activeIsMusic);
}

// The due occurrences of the table as it keeps them, most urgent first:
// the five checks a second copy nothing but the one that interrupts.
std::vector<const ExactTimeOccurrence*> dueKept(const ExactTimeTable& table, const ExecutionLedger& ledger,
                                                const EligibilityContext& ctx, const DayPoint& at) {
  std::vector<const ExactTimeOccurrence*> due;
  const std::vector<MediaSchedule>& media = table.Media();
  for (size_t i : table.MayBeDue(at.tick / 2)) {
    if (!admittedNow(media[i], ctx)) continue;
    const ExactTimeOccurrence* o = table.KeptOccurrenceAt(i, ctx.DateTime, at);
    if (o && !ledger.IsConsumed(o->Key)) due.push_back(o);
  }
  sortExact(due);
  return due;
}

}  // namespace

std::vector<ExactTimeOccurrence> DueOccurrences(const std::vector<MediaSchedule>& media,
                                                const ExecutionLedger& ledger, const EligibilityContext& ctx) {
  std::vector<ExactTimeOccurrence> due;
  // Rule out by time of day alone the media whose windows lie elsewhere in
  // the day.
  bool steady = steadyOffset(ctx.DateTime);
  int64_t nowSeconds = secondsOfDay(clockOf(ctx.DateTime));
  for (const MediaSchedule& m : media) {
    if (!IsExactTime(m)) continue;
    if (steady && !mayBeDueAt(m, nowSeconds)) continue;
    if (auto o = dueNow(m, ledger, ctx, [&] { return OccurrenceAt(ctx.DateTime, m); })) due.push_back(std::move(*o));
  }
  sortExact(due);
  return due;
}

std::vector<ExactTimeOccurrence> DueOccurrences(const ExactTimeTable& table, const ExecutionLedger& ledger,
                                                const EligibilityContext& ctx) {
  std::vector<ExactTimeOccurrence> due;
  if (std::optional<DayPoint> at = steadyDayPoint(ctx.DateTime)) {
    for (const ExactTimeOccurrence* o : dueKept(table, ledger, ctx, *at)) due.push_back(*o);
    return due;
  }
  for (const MediaSchedule& m : table.Media()) {
    if (auto o = dueNow(m, ledger, ctx, [&] { return OccurrenceAt(ctx.DateTime, m); })) due.push_back(std::move(*o));
  }
  sortExact(due);
  return due;
}

std::pair<bool, std::optional<ExactTimeOccurrence>> DecidePreemption(
    const std::optional<ExactTimeOccurrence>& active, const std::vector<MediaSchedule>& media,
    const ExecutionLedger& ledger, bool activeIsMusic, const EligibilityContext& ctx) {
  return preemptionAmong(DueOccurrences(media, ledger, ctx), active, activeIsMusic);
}

std::pair<bool, std::optional<ExactTimeOccurrence>> DecidePreemption(
    const std::optional<ExactTimeOccurrence>& active, const ExactTimeTable& table, const ExecutionLedger& ledger,
    bool activeIsMusic, const EligibilityContext& ctx) {
  if (std::optional<DayPoint> at = steadyDayPoint(ctx.DateTime)) {
    return preemptionAmong(dueKept(table, ledger, ctx, *at), active, activeIsMusic);
  }
  return preemptionAmong(DueOccurrences(table, ledger, ctx), active, activeIsMusic);
}

ExactTimeTable::ExactTimeTable(const std::vector<MediaSchedule>& media) {
  for (const MediaSchedule& m : media) {
    if (!IsExactTime(m)) continue;
    auto w = dailyWindow(m);
    openings_.push_back({w->first, w->second, media_.size()});
    auto [start, end] = steadySpan(m);
    spans_.push_back({start, end});
    media_.push_back(m);
  }
  std::sort(openings_.begin(), openings_.end(),
            [](const opening& a, const opening& b) { return a.second < b.second; });
}

std::vector<size_t> ExactTimeTable::MayBeDue(int64_t secondOfDay) const {
  std::vector<size_t> out;
  // A window stays open at most 60 s plus the four minutes around a spot.
  constexpr int64_t kLongest = 60 + 240;
  auto scan = [&](int64_t from, int64_t to) {  // openings in [from, to]
    auto it = std::lower_bound(openings_.begin(), openings_.end(), from,
                               [](const opening& o, int64_t s) { return o.second < s; });
    for (; it != openings_.end() && it->second <= to; ++it) {
      if (inDailyWindow(it->second, it->span, secondOfDay)) out.push_back(it->index);
    }
  };
  int64_t from = secondOfDay - kLongest;
  if (from < 0) {
    scan(from + kDay, kDay);
    scan(0, secondOfDay);
  } else {
    scan(from, secondOfDay);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<ExactTimeOccurrence> ExactTimeTable::OccurrenceAt(size_t i, const Time& now, const DayPoint& at) const {
  const ExactTimeOccurrence* o = KeptOccurrenceAt(i, now, at);
  return o ? std::optional<ExactTimeOccurrence>(*o) : std::nullopt;
}

const ExactTimeOccurrence* ExactTimeTable::KeptOccurrenceAt(size_t i, const Time& now, const DayPoint& at) const {
  days& memo = days_.get();
  if (!memo.day || memo.day->first != at.day || !(memo.day->second == at.zone)) {
    memo.day.emplace(at.day, at.zone);
    memo.on.assign(media_.size(), {});
  }
  return steadyOccurrence(now, at.tick / 2, spans_[i].start, spans_[i].end,
                          [&](int64_t d) -> const std::optional<ExactTimeOccurrence>& {
                            auto& kept = memo.on[i][static_cast<size_t>(d + 1)];
                            if (!kept) kept = occurrence(addDays(now, d), media_[i], true);
                            return *kept;
                          });
}

const ExecutionLedger::keyIndex* ExecutionLedger::current() const {
  const keyIndex* ix = index_.get();
  if (ix == nullptr || ix->count != Consumed.size()) return nullptr;
  if (ix->count > 0 && (ix->first != Consumed.front().Key.Stable || ix->last != Consumed.back().Key.Stable)) {
    return nullptr;
  }
  return ix;
}

const ExecutionLedger::keyIndex& ExecutionLedger::index() const {
  if (const keyIndex* ix = current()) return *ix;
  auto ix = std::make_shared<keyIndex>();
  ix->keys.reserve(Consumed.size());
  for (const ConsumedOccurrence& c : Consumed) ix->keys.insert(c.Key.Stable);
  ix->count = Consumed.size();
  if (!Consumed.empty()) {
    ix->first = Consumed.front().Key.Stable;
    ix->last = Consumed.back().Key.Stable;
  }
  index_ = std::move(ix);
  return *index_;
}

bool ExecutionLedger::IsConsumed(const OccurrenceKey& key) const {
  // A ledger that somehow holds a key twice still answers from the set.
  return index().keys.contains(key.Stable);
}

int64_t ExecutionLedger::Record(const ExactTimeOccurrence& o, PlaybackOutcome outcome) {
  if (IsConsumed(o.Key)) return 0;
  Consumed.push_back(ConsumedOccurrence{o.Key, o.Media.ID, o.ScheduledAt, outcome});
  // Kept up to date in place unless a copy of the ledger shares it.
  if (index_.use_count() == 1) {
    index_->keys.insert(o.Key.Stable);
    index_->count = Consumed.size();
    if (index_->count == 1) index_->first = o.Key.Stable;
    index_->last = o.Key.Stable;
  } else {
    index_.reset();
  }
  return outcome == PlaybackOutcome::Completed && o.Type == ExactSpot && o.Media.RequiredPlays > 0 ? 1 : 0;
}

bool ExecutionLedger::prunedToday(const Time& now, int64_t days) const {
  if (!pruned_ || pruned_->days != days || pruned_->count != Consumed.size()) return false;
  if (!Consumed.empty() &&
      (pruned_->first != Consumed.front().Key.Stable || pruned_->last != Consumed.back().Key.Stable)) {
    return false;
  }
  return pruned_->day.Holds(now);
}

void ExecutionLedger::notePruned(const Time& now, int64_t days) {
  if (!pruned_ || !pruned_->day.Holds(now)) {
    std::optional<CalendarDay> day = CalendarDay::Of(now);
    if (!day) {
      pruned_.reset();
      return;
    }
    pruned_ = prunedDay{*day, 0, 0, "", ""};
  }
  const List<ConsumedOccurrence>& consumed = Consumed;
  pruned_->days = days;
  pruned_->count = consumed.size();
  pruned_->first = consumed.empty() ? "" : consumed.front().Key.Stable;
  pruned_->last = consumed.empty() ? "" : consumed.back().Key.Stable;
}

void ExecutionLedger::Prune(const Time& now, int64_t days) {
  if (prunedToday(now, days)) return;
  // Subtracting in unsigned keeps a doctored day count from overflowing.
  Time cutoff = addDays(now, static_cast<int64_t>(1 - static_cast<uint64_t>(days)));
  // Compare instants when the entry shares the cut-off's zone (the cut-off
  // is a midnight there).
  auto keep = [&](const ConsumedOccurrence& c) {
    if (c.ScheduledAt.Location() == cutoff.Location()) return !c.ScheduledAt.Before(cutoff);
    return compareDates(c.ScheduledAt, cutoff) >= 0;
  };
  const List<ConsumedOccurrence>& consumed = Consumed;
  index();
  keyIndex& ix = *index_;
  // Entries that passed this very cut-off before need no second look: a
  // prune on the same day looks only at what was recorded since.
  size_t from = 0;
  if (ix.keptCount > 0 && ix.keptCutoff == cutoff && ix.keptCutoff.Location() == cutoff.Location()) {
    from = ix.keptCount;
  }
  if (std::all_of(consumed.begin() + static_cast<ptrdiff_t>(from), consumed.end(), keep)) {
    if (index_.use_count() == 1) {
      ix.keptCutoff = cutoff;
      ix.keptCount = Consumed.size();
    }
    notePruned(now, days);
    return;
  }
  List<ConsumedOccurrence> kept = consumed.IsNil() ? List<ConsumedOccurrence>() : List<ConsumedOccurrence>::Emptied();
  for (const ConsumedOccurrence& c : consumed) {
    if (keep(c)) kept.push_back(c);
  }
  Consumed = std::move(kept);
  index_.reset();
  index();
  index_->keptCutoff = cutoff;
  index_->keptCount = Consumed.size();
  notePruned(now, days);
}

}  // namespace core
