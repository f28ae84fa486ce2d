#pragma once

// Time helpers that give every schedule text its meaning. Calendar days,
// weekdays and times of day are always read in the zone of the instant they
// come from.

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/base/time.h"

namespace core {

using radio::Time;

// That time of day on 1 January 1970, UTC.
Time clock(int hours, int minutes, int seconds);
// "15:04:05" (a fraction after the seconds is accepted and dropped),
// "15:04:05.000" or "15:04"; hours of one or two digits.
std::optional<Time> parseClock(std::string_view text);
// "2006-01-02" as midnight UTC; impossible dates do not parse.
std::optional<Time> parseDate(std::string_view text);
Time clockOf(const Time& t);
bool clockEqual(const Time& a, const Time& b);
Time atDateClock(const Time& day, const Time& clock);
Time dateOnly(const Time& t);
Time sameDayIn(const Time& date, const radio::Zone& zone);
bool sameDate(const Time& a, const Time& b);
int64_t androidDOW(const Time& t);

// Midnight of the calendar day `days` away from t's day, in t's zone.
Time addDays(const Time& t, int64_t days);
// Seconds since midnight of a clock value.
int64_t secondsOfDay(const Time& clock);
// Orders two instants by their calendar dates, each in its own zone.
int compareDates(const Time& a, const Time& b);

// The instants of one calendar day, [From, To), in the zone of the instant
// it was found from: a ledger pruned once that day need not be looked at
// again until the day changes. None when the day's midnight is not on that
// day (a skipped midnight could otherwise reach back into the day before).
struct CalendarDay {
  Time From, To;
  static std::optional<CalendarDay> Of(const Time& now);
  bool Holds(const Time& t) const { return t.Location() == From.Location() && !t.Before(From) && t.Before(To); }
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian): a day number
// that seeds and spacing rules can count with.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d);
// The day number of an instant's calendar date in its own zone.
int64_t dayNumberOf(const Time& t);
// 32-bit FNV-1a of the bytes, the seed hash of the stored rules.
uint32_t fnv1a32(std::string_view s);

}  // namespace core
