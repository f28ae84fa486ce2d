#include "internal/base/time.h"
#include "internal/base/date_digits.h"

#include "internal/base/format.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>

namespace radio {

namespace detail {
size_t EmbeddedZoneCount();
}

namespace {

constexpr int64_t kNanos = 1'000'000'000;

using SecPoint = cctz::time_point<cctz::seconds>;

SecPoint toPoint(int64_t sec) { return SecPoint(cctz::seconds(sec)); }
int64_t fromPoint(SecPoint p) { return p.time_since_epoch().count(); }

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

Zone::Zone() : tz_(cctz::utc_time_zone()) {}
Zone Zone::UTC() { return Zone(); }
Zone Zone::Fixed(int offset_seconds) { return Zone(cctz::fixed_time_zone(cctz::seconds(offset_seconds))); }

Result<Zone> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") return Zone::UTC();
  (void)detail::EmbeddedZoneCount();
  cctz::time_zone tz;
  if (!cctz::load_time_zone(std::string(name), &tz)) {
    return FailCode(ErrorCode::Invalid, "unknown time zone {}", name);
  }
  return Zone(tz);
}

Time Time::FromUnix(int64_t sec, int64_t nsec, Zone zone) {
  Time t;
  t.sec_ = sec + floorDiv(nsec, kNanos);
  t.nsec_ = static_cast<int32_t>(nsec - floorDiv(nsec, kNanos) * kNanos);
  t.zone_ = zone;
  return t;
}

Time Time::FromUnixMilli(int64_t ms, Zone zone) {
  return FromUnix(floorDiv(ms, 1000), (ms - floorDiv(ms, 1000) * 1000) * 1'000'000, zone);
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second, int nanosecond,
                const Zone& zone) {
  int64_t carry = floorDiv(nanosecond, kNanos);
  int64_t ns = nanosecond - carry * kNanos;
  cctz::civil_second cs(year, month, day, hour, minute, static_cast<int64_t>(second) + carry);
  // `pre` is the instant reached with the offset in force before a
  // transition: past a gap it lands after the gap, in an overlap it is the
  // earlier of the two readings.
  SecPoint p = zone.Cctz().lookup(cs).pre;
  return FromUnix(fromPoint(p), ns, zone);
}

int64_t Time::UnixMilli() const {
  __int128 ms = static_cast<__int128>(sec_) * 1000 + nsec_ / 1'000'000;
  if (ms > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ms < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

Time Time::In(const Zone& zone) const {
  Time t = *this;
  t.zone_ = zone;
  return t;
}

CivilFields Time::Fields() const {
  auto al = zone_.Cctz().lookup(toPoint(sec_));
  CivilFields f;
  f.year = al.cs.year();
  f.month = al.cs.month();
  f.day = al.cs.day();
  f.hour = al.cs.hour();
  f.minute = al.cs.minute();
  f.second = al.cs.second();
  f.nanosecond = nsec_;
  cctz::civil_day d(al.cs);
  // cctz counts weekdays from Monday = 0; ours start at Sunday = 0.
  f.weekday = (static_cast<int>(cctz::get_weekday(d)) + 1) % 7;
  f.yearday = cctz::get_yearday(d);
  f.offset_seconds = al.offset;
  return f;
}

Time Time::Add(Duration d) const {
  int64_t c = d.count();
  int64_t s = floorDiv(c, kNanos);
  int64_t ns = c - s * kNanos + nsec_;
  return FromUnix(sec_ + s, ns, zone_);
}

Time Time::AddDate(int years, int months, int days) const {
  CivilFields f = Fields();
  return Date(f.year + years, f.month + months, f.day + days, f.hour, f.minute, f.second, f.nanosecond,
              zone_);
}

Duration Time::Sub(const Time& u) const {
  __int128 d = (static_cast<__int128>(sec_) - u.sec_) * kNanos + (nsec_ - u.nsec_);
  constexpr auto hi = std::numeric_limits<int64_t>::max();
  constexpr auto lo = std::numeric_limits<int64_t>::min();
  if (d > hi) return Duration(hi);
  if (d < lo) return Duration(lo);
  return Duration(static_cast<int64_t>(d));
}

Time Time::StartOfDay() const {
  CivilFields f = Fields();
  return Date(f.year, f.month, f.day, 0, 0, 0, 0, zone_);
}

Time LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  int offset = 0;
  if (localtime_r(&ts.tv_sec, &tm) != nullptr) offset = static_cast<int>(tm.tm_gmtoff);
  return Time::FromUnix(ts.tv_sec, ts.tv_nsec, Zone::Fixed(offset));
}

std::string FormatRFC3339(const Time& t) {
  CivilFields f = t.Fields();
  std::string out;
  out.reserve(35);
  if (f.year >= 0 && f.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04d}", f.year);
  } else {
    fmt::format_to(std::back_inserter(out), "{}", f.year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", f.month, f.day, f.hour,
                 f.minute, f.second);
  if (f.nanosecond != 0) {
    char frac[10];
    fmt::format_to_n(frac, 9, "{:09d}", f.nanosecond);
    int n = 9;
    while (n > 0 && frac[n - 1] == '0') --n;
    out.push_back('.');
    out.append(frac, n);
  }
  int off = f.offset_seconds;
  if (off == 0) {
    out.push_back('Z');
  } else {
    char sign = off < 0 ? '-' : '+';
    int a = off < 0 ? -off : off;
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", sign, a / 3600, (a / 60) % 60);
  }
  return out;
}

namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) { return ReadDigits(s, pos, n, out); }

}  // namespace

Result<RFC3339Reading> ReadRFC3339(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return FailCode(ErrorCode::Invalid, "parse time {}: {}", GoQuote(s), why);
  };
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return bad("not RFC 3339");
  }
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 59) return bad("second out of range");
  size_t i = 19;
  int nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t n = i - start;
    if (n == 0) return bad("empty fraction");
    if (n > 9) return bad("more than nine fraction digits");
    int v = 0;
    digits(s, start, n, v);
    for (size_t k = n; k < 9; ++k) v *= 10;
    nanos = v;
  }
  if (i >= s.size()) return bad("missing zone offset");
  int offset = 0;
  if (s[i] == 'Z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) {
      return bad("bad zone offset");
    }
    if (oh > 23 || om > 59) return bad("zone offset out of range");
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad("bad zone offset");
  }
  if (i != s.size()) return bad("extra text after time");
  int64_t utc = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return RFC3339Reading{utc, nanos, offset};
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto r = ReadRFC3339(s);
  if (!r) return radio::Fail(r.error());
  return Time::FromUnix(r->unix_seconds, r->nanos, r->offset_seconds == 0 ? Zone::UTC() : Zone::Fixed(r->offset_seconds));
}

}  // namespace radio
