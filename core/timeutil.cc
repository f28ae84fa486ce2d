#include "core/timeutil.h"
#include "internal/base/date_digits.h"

#include <algorithm>

namespace core {

namespace {

bool digit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Reads two digits, or one when `fixed` is false and only one is there.
bool number(std::string_view s, size_t& i, bool fixed, int& out) {
  if (!digit(s, i)) return false;
  if (!digit(s, i + 1)) {
    if (fixed) return false;
    out = s[i] - '0';
    i += 1;
    return true;
  }
  out = (s[i] - '0') * 10 + (s[i + 1] - '0');
  i += 2;
  return true;
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leapYear(year)) return 29;
  return days[month - 1];
}

int clampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, -1'000'000'000, 1'000'000'000));
}

}  // namespace

namespace {

const radio::Zone& utcZone() {
  static const radio::Zone utc = radio::Zone::UTC();
  return utc;
}

struct HMS {
  int hour, minute, second;
};

// Hours, minutes and seconds of an instant in its zone. Clock values live
// in UTC, where plain arithmetic gives them without a zone lookup; the
// engine reads them for every media of every decision.
HMS hmsOf(const Time& t) {
  if (t.Location() == utcZone()) {
    int64_t s = t.UnixSeconds() % 86400;
    if (s < 0) s += 86400;
    return {static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
  }
  radio::CivilFields f = t.Fields();
  return {f.hour, f.minute, f.second};
}

}  // namespace

Time clock(int hours, int minutes, int seconds) {
  if (hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60 && seconds >= 0 && seconds < 60) {
    return Time::FromUnix(hours * 3600 + minutes * 60 + seconds, 0, utcZone());
  }
  return Time::Date(1970, 1, 1, hours, minutes, seconds, 0, utcZone());
}

std::optional<Time> parseClock(std::string_view s) {
  size_t i = 0;
  int h = 0, m = 0, sec = 0;
  if (!number(s, i, false, h) || h > 23) return std::nullopt;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  if (!number(s, i, true, m) || m > 59) return std::nullopt;
  if (i == s.size()) return clock(h, m, 0);
  if (s[i] != ':') return std::nullopt;
  ++i;
  if (!number(s, i, true, sec) || sec > 59) return std::nullopt;
  // A fraction of a second (after a period or a comma) is accepted and dropped.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && digit(s, i + 1)) {
    i += 2;
    while (digit(s, i)) ++i;
  }
  if (i != s.size()) return std::nullopt;
  return clock(h, m, sec);
}

std::optional<Time> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digit(s, i)) return std::nullopt;
  }
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int month = (s[5] - '0') * 10 + (s[6] - '0');
  int day = (s[8] - '0') * 10 + (s[9] - '0');
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return std::nullopt;
  return Time::Date(year, month, day, 0, 0, 0, 0, radio::Zone::UTC());
}

Time clockOf(const Time& t) {
  HMS f = hmsOf(t);
  return clock(f.hour, f.minute, f.second);
}

bool clockEqual(const Time& a, const Time& b) {
  HMS x = hmsOf(a), y = hmsOf(b);
  return x.hour == y.hour && x.minute == y.minute && x.second == y.second;
}

Time atDateClock(const Time& day, const Time& clk) {
  radio::CivilFields d = day.Fields();
  HMS c = hmsOf(clk);
  return Time::Date(d.year, d.month, d.day, c.hour, c.minute, c.second, 0, day.Location());
}

Time dateOnly(const Time& t) {
  radio::CivilFields f = t.Fields();
  return Time::Date(f.year, f.month, f.day, 0, 0, 0, 0, t.Location());
}

Time sameDayIn(const Time& date, const radio::Zone& zone) {
  radio::CivilFields f = date.Fields();
  return Time::Date(f.year, f.month, f.day, 0, 0, 0, 0, zone);
}

bool sameDate(const Time& a, const Time& b) { return compareDates(a, b) == 0; }

int64_t androidDOW(const Time& t) { return t.Fields().weekday; }

Time addDays(const Time& t, int64_t days) {
  radio::CivilFields f = t.Fields();
  return Time::Date(f.year, f.month, clampInt(f.day + std::clamp<int64_t>(days, -400'000'000, 400'000'000)), 0,
                    0, 0, 0, t.Location());
}

std::optional<CalendarDay> CalendarDay::Of(const Time& now) {
  Time from = dateOnly(now);
  if (compareDates(from, now) != 0 || now.Before(from)) return std::nullopt;
  return CalendarDay{from, addDays(now, 1)};
}

int64_t secondsOfDay(const Time& clk) {
  HMS f = hmsOf(clk);
  return f.hour * 3600 + f.minute * 60 + f.second;
}

int compareDates(const Time& a, const Time& b) {
  radio::CivilFields x = a.Fields(), y = b.Fields();
  if (x.year != y.year) return x.year < y.year ? -1 : 1;
  if (x.month != y.month) return x.month < y.month ? -1 : 1;
  if (x.day != y.day) return x.day < y.day ? -1 : 1;
  return 0;
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) { return radio::DaysFromCivil(y, m, d); }

int64_t dayNumberOf(const Time& t) {
  radio::CivilFields f = t.Fields();
  return daysFromCivil(f.year, f.month, f.day);
}

uint32_t fnv1a32(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace core
