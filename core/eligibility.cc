#include "core/eligibility.h"

#include <algorithm>

#include "core/exacttime.h"
#include "core/timeutil.h"

namespace core {

namespace {

// What the rules need of now, worked out once per instant: a decision asks
// for every media of every template at one now, and each answer would
// otherwise cost several time-zone lookups.
struct NowFacts {
  bool valid = false;
  int64_t sec = 0;
  int nsec = 0;
  radio::Zone zone;
  radio::CivilFields fields;
  // The zone's offset is the same a day either side of now (the tz database
  // has no two changes within two days), so wall-clock arithmetic on today
  // and its neighbours gives the same answers as instants.
  bool steady = false;
};

const NowFacts& factsOf(const Time& now) {
  thread_local NowFacts cache;
  if (cache.valid && cache.sec == now.UnixSeconds() && cache.nsec == now.Nanosecond() &&
      cache.zone == now.Location()) {
    return cache;
  }
  cache.valid = true;
  cache.sec = now.UnixSeconds();
  cache.nsec = now.Nanosecond();
  cache.zone = now.Location();
  cache.fields = now.Fields();
  cache.steady = now.Add(std::chrono::hours(-26)).Fields().offset_seconds == cache.fields.offset_seconds &&
                 now.Add(std::chrono::hours(26)).Fields().offset_seconds == cache.fields.offset_seconds;
  return cache;
}

}  // namespace

std::optional<DayPoint> steadyDayPoint(const Time& now) {
  const NowFacts& facts = factsOf(now);
  if (!facts.steady) return std::nullopt;
  const radio::CivilFields& f = facts.fields;
  int64_t second = f.hour * 3600 + f.minute * 60 + f.second;
  return DayPoint{daysFromCivil(f.year, f.month, f.day), 2 * second + (f.nanosecond != 0 ? 1 : 0), facts.zone};
}

CommercialWindow DefaultCommercialWindow() { return CommercialWindow{true, clock(7, 0, 0), clock(22, 0, 59)}; }

bool CommercialWindow::Contains(const Time& t) const {
  if (!Enabled) return true;
  if (clockEqual(Start, End)) return true;
  const radio::CivilFields& f = factsOf(t).fields;
  int64_t c = f.hour * 3600 + f.minute * 60 + f.second, s = secondsOfDay(Start), e = secondsOfDay(End);
  if (e < s) return c >= s || c <= e;
  return s <= c && c <= e;
}

bool dateAllowed(const Time& day, const MediaSchedule& media) {
  if (!media.AllowDateStart.empty()) {
    auto start = parseDate(media.AllowDateStart);
    if (!start || compareDates(day, *start) < 0) return false;
  }
  if (!media.AllowDateEnd.empty()) {
    auto end = parseDate(media.AllowDateEnd);
    if (!end || compareDates(day, *end) > 0) return false;
  }
  if (media.DaysOfWeek.empty()) return true;
  return std::ranges::find(media.DaysOfWeek, androidDOW(day)) != media.DaysOfWeek.end();
}

namespace {

bool ordinaryEligibleWith(const Time& now, const MediaSchedule& media, const MediaRules& rules) {
  const NowFacts& facts = factsOf(now);
  if (!facts.steady || rules.hasDates) return ordinaryEligibleAtInstants(now, media);
  if (!rules.clocksValid) return false;
  int64_t s = rules.startSecond, e = rules.endSecond;
  const radio::CivilFields& f = facts.fields;
  int64_t n = f.hour * 3600 + f.minute * 60 + f.second;
  // now ≤ the end clock today, the end being inclusive to the second.
  bool beforeEnd = n < e || (n == e && f.nanosecond == 0);
  bool overnight = e < s;
  auto weekdayAllowed = [&](int weekday) { return (rules.weekdays >> weekday & 1) != 0; };
  // Yesterday's window reaches today only when it runs over midnight.
  if (overnight && beforeEnd && weekdayAllowed((f.weekday + 6) % 7)) return true;
  return weekdayAllowed(f.weekday) && n >= s && (overnight || beforeEnd);
}

}  // namespace

MediaRules RulesOf(const MediaSchedule& media) {
  MediaRules r;
  std::string_view k = media.Kind;
  r.kind = IsMusic(k)        ? MediaRules::kMusic
           : IsNormalSpot(k) ? MediaRules::kNormalSpot
           : IsCommercial(k) ? MediaRules::kAudioAds
           : IsEvent(k)      ? MediaRules::kEvent
                             : MediaRules::kOther;
  r.exact = IsExactTime(media);
  if (!media.AllowTimeStart.empty()) {
    auto c = parseClock(media.AllowTimeStart);
    if (c) r.startSecond = secondsOfDay(*c);
    r.clocksValid = r.clocksValid && c.has_value();
  }
  if (!media.AllowTimeEnd.empty()) {
    auto c = parseClock(media.AllowTimeEnd);
    if (c) r.endSecond = secondsOfDay(*c);
    r.clocksValid = r.clocksValid && c.has_value();
  }
  r.hasDates = !media.AllowDateStart.empty() || !media.AllowDateEnd.empty();
  if (!media.DaysOfWeek.empty()) {
    r.weekdays = 0;
    for (int64_t d : media.DaysOfWeek) {
      if (d >= 0 && d <= 6) r.weekdays |= static_cast<uint8_t>(1u << d);
    }
  }
  return r;
}

bool ordinaryEligible(const Time& now, const MediaSchedule& media) {
  return ordinaryEligibleWith(now, media, RulesOf(media));
}

bool ordinaryEligibleAtInstants(const Time& now, const MediaSchedule& media) {
  Time startClock = clock(0, 0, 0), endClock = clock(23, 59, 59);
  if (!media.AllowTimeStart.empty()) {
    auto c = parseClock(media.AllowTimeStart);
    if (!c) return false;
    startClock = *c;
  }
  if (!media.AllowTimeEnd.empty()) {
    auto c = parseClock(media.AllowTimeEnd);
    if (!c) return false;
    endClock = *c;
  }
  bool overnight = endClock.Before(startClock);
  // Yesterday first: an overnight window that opened yesterday still holds
  // after midnight, and its date and weekday rules are those of yesterday.
  for (int64_t back : {-1, 0}) {
    Time day = addDays(now, back);
    if (!dateAllowed(day, media)) continue;
    Time start = atDateClock(day, startClock);
    Time end = atDateClock(overnight ? addDays(day, 1) : day, endClock);
    if (!now.Before(start) && !now.After(end)) return true;
  }
  return false;
}

bool eligibleWith(const MediaSchedule& media, const MediaRules& rules, const EligibilityContext& ctx) {
  if (media.NeedCorrectDatetime && !ctx.ClockTrusted) return false;
  bool music = rules.kind == MediaRules::kMusic, event = rules.kind == MediaRules::kEvent;
  if (!music && !event && !ctx.CommercialWindow.Contains(ctx.DateTime)) return false;
  if (event || rules.exact) return OccurrenceAt(ctx.DateTime, media).has_value();
  return ordinaryEligibleWith(ctx.DateTime, media, rules);
}

bool IsEligibleAt(const MediaSchedule& media, const EligibilityContext& ctx) {
  return eligibleWith(media, RulesOf(media), ctx);
}

bool ConstraintEligible(const Time& now, const ScheduleConstraint& c) {
  MediaSchedule m;
  m.Kind = "music";
  m.AllowDateStart = c.AllowDateStart;
  m.AllowDateEnd = c.AllowDateEnd;
  m.AllowTimeStart = c.AllowTimeStart;
  m.AllowTimeEnd = c.AllowTimeEnd;
  m.DaysOfWeek = c.DaysOfWeek;
  return IsEligibleAt(m, EligibilityContext{now, CommercialWindow{}, true});
}

}  // namespace core
