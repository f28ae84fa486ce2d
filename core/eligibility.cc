#include "core/eligibility.h"

#include <algorithm>

#include "core/exacttime.h"
#include "core/timeutil.h"

namespace core {

CommercialWindow DefaultCommercialWindow() { return CommercialWindow{true, clock(7, 0, 0), clock(22, 0, 59)}; }

bool CommercialWindow::Contains(const Time& t) const {
  if (!Enabled) return true;
  if (clockEqual(Start, End)) return true;
  int64_t c = secondsOfDay(clockOf(t)), s = secondsOfDay(Start), e = secondsOfDay(End);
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

bool ordinaryEligible(const Time& now, const MediaSchedule& media) {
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

bool IsEligibleAt(const MediaSchedule& media, const EligibilityContext& ctx) {
  if (media.NeedCorrectDatetime && !ctx.ClockTrusted) return false;
  bool music = IsMusic(media.Kind), event = IsEvent(media.Kind);
  if (!music && !event && !ctx.CommercialWindow.Contains(ctx.DateTime)) return false;
  if (event || IsExactTime(media)) return OccurrenceAt(ctx.DateTime, media).has_value();
  return ordinaryEligible(ctx.DateTime, media);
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
