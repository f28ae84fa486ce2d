#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <cctz/time_zone.h>

#include "internal/base/error.h"

namespace radio {

// Durations are signed nanoseconds, like the rest of the program's timers.
using Duration = std::chrono::nanoseconds;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A time zone: a named zone from the tz database built into the program, a
// fixed offset, or UTC. Cheap to copy.
class Zone {
public:
  Zone();  // UTC
  static Zone UTC();
  static Zone Fixed(int offset_seconds);
  // The IANA name ("America/Sao_Paulo"), "UTC", or cctz's name of a fixed zone.
  std::string Name() const { return tz_.name(); }
  const cctz::time_zone& Cctz() const { return tz_; }
  friend bool operator==(const Zone& a, const Zone& b) { return a.tz_ == b.tz_; }

private:
  explicit Zone(cctz::time_zone tz) : tz_(tz) {}
  friend Result<Zone> LoadZone(std::string_view name);
  cctz::time_zone tz_;
};

// Loads a zone by name from the built-in tz database; "" and "UTC" give UTC.
// An unknown name is an error with code "invalid".
Result<Zone> LoadZone(std::string_view name);

// Calendar fields of an instant in its zone. Weekday: 0 = Sunday to 6 = Saturday.
struct CivilFields {
  int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
  int weekday = 1;
  int yearday = 1;         // 1..366
  int offset_seconds = 0;  // east of UTC
};

// An instant that carries the zone it is seen in. Comparisons look at the
// instant only. The zero value is 0001-01-01T00:00:00Z, the engine's "never".
class Time {
public:
  Time() = default;

  static Time FromUnix(int64_t sec, int64_t nsec = 0, Zone zone = Zone());
  static Time FromUnixMilli(int64_t ms, Zone zone = Zone());
  // Local wall time in a zone. Out-of-range fields normalise (month 13 is
  // January of the next year, day 0 is the last day of the month before).
  // A wall time skipped by a daylight-saving gap moves forward by the gap; a
  // repeated one takes the earlier offset.
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second,
                   int nanosecond, const Zone& zone);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t UnixSeconds() const { return sec_; }
  int64_t UnixMilli() const;  // floor division, saturating
  int Nanosecond() const { return nsec_; }
  const Zone& Location() const { return zone_; }

  Time In(const Zone& zone) const;
  Time UTC() const { return In(Zone::UTC()); }
  CivilFields Fields() const;
  int64_t Year() const { return Fields().year; }
  int Weekday() const { return Fields().weekday; }

  Time Add(Duration d) const;
  // Like Go's AddDate: adds calendar years, months and days in the zone and
  // normalises; the clock reading stays the same.
  Time AddDate(int years, int months, int days) const;
  // The duration from u to this instant, saturating at the limits of Duration.
  Duration Sub(const Time& u) const;
  // Midnight at the start of this instant's calendar day in its zone.
  Time StartOfDay() const;

  bool Before(const Time& u) const { return *this < u; }
  bool After(const Time& u) const { return *this > u; }
  bool Equal(const Time& u) const { return *this == u; }
  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z

private:
  int64_t sec_ = kZeroSec;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec_ = 0;        // 0..999,999,999
  Zone zone_;
};

// Now on the computer's own clock, in its local zone as a fixed offset (the
// offset in force now). For logs read at that computer, not for scheduling,
// which uses the store's zone.
Time LocalNow();

// RFC 3339 with up to nine fraction digits, trailing zeros dropped, no
// decimal point for a whole second, "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);
// Parses RFC 3339 ("2024-03-10T14:05:00-03:00", "…T14:05:00.25Z"); the result
// carries a fixed zone of the text's offset (UTC for "Z"). Malformed text is
// an error with code "invalid".
Result<Time> ParseRFC3339(std::string_view text);

// The same reading without building the zone: the instant and the text's
// offset, for readers that keep the zones of many instants themselves.
struct RFC3339Reading {
  int64_t unix_seconds = 0;
  int nanos = 0;
  int offset_seconds = 0;
};
Result<RFC3339Reading> ReadRFC3339(std::string_view text);

}  // namespace radio
