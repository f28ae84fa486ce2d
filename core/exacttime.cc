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

// Whether now's time of day (whole seconds) can lie in the window of an
// exact-time media; false rules it out for certain under a steady offset.
bool mayBeDueAt(const MediaSchedule& media, int64_t nowSeconds) {
  int64_t lo = 0, span = 0;
  if (IsEvent(media.Kind)) {
    auto e = parseClock(media.EventStartTime);
    if (!e) return true;
    lo = secondsOfDay(*e);
    span = 60;
  } else {
    auto st = parseClock(media.AllowTimeStart), en = parseClock(media.AllowTimeEnd);
    if (!st || !en) return true;
    lo = secondsOfDay(*st) - 120;
    span = forwardSpan(*st, *en) + 240;
  }
  int64_t d = ((nowSeconds - lo) % kDay + kDay) % kDay;
  return d <= span;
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

std::vector<ExactTimeOccurrence> DueOccurrences(const std::vector<MediaSchedule>& media,
                                                const ExecutionLedger& ledger, const EligibilityContext& ctx) {
  std::vector<ExactTimeOccurrence> due;
  // Pre-emption asks five times a second over the whole programme: rule out
  // by time of day alone the media whose windows lie elsewhere in the day.
  bool steady = steadyOffset(ctx.DateTime);
  int64_t nowSeconds = secondsOfDay(clockOf(ctx.DateTime));
  for (const MediaSchedule& m : media) {
    // IsEligibleAt for exact-time media is its clock-trust and window rules
    // plus an occurrence at now; others never have an occurrence. Checking
    // that here finds each occurrence once.
    if (!IsExactTime(m)) continue;
    if (steady && !mayBeDueAt(m, nowSeconds)) continue;
    if (m.NeedCorrectDatetime && !ctx.ClockTrusted) continue;
    if (!IsMusic(m.Kind) && !IsEvent(m.Kind) && !ctx.CommercialWindow.Contains(ctx.DateTime)) continue;
    auto o = OccurrenceAt(ctx.DateTime, m);
    if (o && !ledger.IsConsumed(o->Key)) due.push_back(std::move(*o));
  }
  for (size_t i = 0; i < due.size(); ++i) {
    for (size_t j = i + 1; j < due.size(); ++j) {
      if (lessExact(due[j], due[i])) std::swap(due[i], due[j]);
    }
  }
  return due;
}

std::pair<bool, std::optional<ExactTimeOccurrence>> DecidePreemption(
    const std::optional<ExactTimeOccurrence>& active, const std::vector<MediaSchedule>& media,
    const ExecutionLedger& ledger, bool activeIsMusic, const EligibilityContext& ctx) {
  for (ExactTimeOccurrence& o : DueOccurrences(media, ledger, ctx)) {
    if (!o.Media.InterruptMusic) continue;
    if (!(o.Type == ExactEvent || (o.Type == ExactSpot && activeIsMusic))) continue;
    if (active && o.Key == active->Key) continue;
    if (active && active->Type == ExactEvent && !lessExact(o, *active)) return {false, std::nullopt};
    return {true, std::move(o)};
  }
  return {false, std::nullopt};
}

bool ExecutionLedger::IsConsumed(const OccurrenceKey& key) const {
  for (const ConsumedOccurrence& c : Consumed) {
    if (c.Key == key) return true;
  }
  return false;
}

int64_t ExecutionLedger::Record(const ExactTimeOccurrence& o, PlaybackOutcome outcome) {
  if (IsConsumed(o.Key)) return 0;
  Consumed.push_back(ConsumedOccurrence{o.Key, o.Media.ID, o.ScheduledAt, outcome});
  return outcome == PlaybackOutcome::Completed && o.Type == ExactSpot && o.Media.RequiredPlays > 0 ? 1 : 0;
}

void ExecutionLedger::Prune(const Time& now, int64_t days) {
  // Subtracting in unsigned keeps a doctored day count from overflowing.
  Time cutoff = addDays(now, static_cast<int64_t>(1 - static_cast<uint64_t>(days)));
  // Pre-emption checks prune five times a second: compare instants when the
  // entry shares the cut-off's zone (the cut-off is a midnight there), and
  // rebuild the list only when something goes.
  auto keep = [&](const ConsumedOccurrence& c) {
    if (c.ScheduledAt.Location() == cutoff.Location()) return !c.ScheduledAt.Before(cutoff);
    return compareDates(c.ScheduledAt, cutoff) >= 0;
  };
  if (std::all_of(Consumed.begin(), Consumed.end(), keep)) return;
  List<ConsumedOccurrence> kept = Consumed.IsNil() ? List<ConsumedOccurrence>() : List<ConsumedOccurrence>::Emptied();
  for (const ConsumedOccurrence& c : Consumed) {
    if (keep(c)) kept.push_back(c);
  }
  Consumed = std::move(kept);
}

}  // namespace core
