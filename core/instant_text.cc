#include "core/instant_text.h"
#include "internal/base/date_digits.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/timeutil.h"

namespace core {

namespace {

constexpr int64_t kDaySeconds = 86400;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The civil date of a day number counted from 1970-01-01 (proleptic
// Gregorian), the inverse of daysFromCivil.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Writes v (0 to 99) as two digits.
char* two(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

}  // namespace

const InstantWriter::zoneFacts& InstantWriter::factsOf(const radio::Zone& zone) {
  for (const zoneFacts& f : zones_) {
    if (f.zone == zone) return f;
  }
  zoneFacts f;
  f.zone = zone;
  // A zone without any transition (UTC and the fixed zones of instants read
  // from text) has one offset for all time.
  using Point = std::chrono::time_point<std::chrono::system_clock, cctz::seconds>;
  cctz::time_zone::civil_transition tr;
  const cctz::time_zone& tz = zone.Cctz();
  f.fixed = !tz.next_transition(Point(cctz::seconds(Time::kZeroSec)), &tr);
  if (f.fixed) f.offset = tz.lookup(Point(cctz::seconds(0))).offset;
  zones_.push_back(f);
  return zones_.back();
}

void InstantWriter::Append(std::string& out, const radio::Time& t) {
  char text[kMaxText];
  out.append(text, Write(text, t));
}

size_t InstantWriter::Write(char* const out, const radio::Time& t) {
  if (!hasLast_ || !(last_ == t) || !(last_.Location() == t.Location())) {
    lastSize_ = format(lastText_, t);
    last_ = t;
    hasLast_ = true;
  }
  std::memcpy(out, lastText_, lastSize_);
  return lastSize_;
}

size_t InstantWriter::format(char* const out, const radio::Time& t) {
  const zoneFacts& z = factsOf(t.Location());
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
  if (z.fixed) {
    offset = z.offset;
    int64_t local = t.UnixSeconds() + offset;
    int64_t days = floorDiv(local, kDaySeconds);
    int64_t sod = local - days * kDaySeconds;
    civilFromDays(days, year, month, day);
    hour = static_cast<int>(sod / 3600);
    minute = static_cast<int>(sod / 60 % 60);
    second = static_cast<int>(sod % 60);
  } else {
    radio::CivilFields f = t.Fields();
    year = f.year;
    month = f.month;
    day = f.day;
    hour = f.hour;
    minute = f.minute;
    second = f.second;
    offset = f.offset_seconds;
  }
  char* p = out;
  if (year >= 0 && year <= 9999) {
    int y = static_cast<int>(year);
    p = two(p, y / 100);
    p = two(p, y % 100);
  } else {
    // A 64-bit year has at most 20 characters: the text stays within kMaxText.
    p = std::to_chars(p, p + 20, year).ptr;
  }
  *p++ = '-';
  p = two(p, month);
  *p++ = '-';
  p = two(p, day);
  *p++ = 'T';
  p = two(p, hour);
  *p++ = ':';
  p = two(p, minute);
  *p++ = ':';
  p = two(p, second);
  if (int ns = t.Nanosecond(); ns != 0) {
    char frac[9];
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    int n = 9;
    while (n > 0 && frac[n - 1] == '0') --n;
    *p++ = '.';
    std::memcpy(p, frac, static_cast<size_t>(n));
    p += n;
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset < 0 ? '-' : '+';
    int a = offset < 0 ? -offset : offset;
    // Hours of an offset stay below 100.
    p = two(p, a / 3600);
    *p++ = ':';
    p = two(p, (a / 60) % 60);
  }
  return static_cast<size_t>(p - out);
}

const radio::Zone& InstantReader::zoneAt(int offset) {
  for (const auto& [o, z] : zones_) {
    if (o == offset) return z;
  }
  zones_.emplace_back(offset, offset == 0 ? radio::Zone::UTC() : radio::Zone::Fixed(offset));
  return zones_.back().second;
}

namespace {

// The digits of s at the positions given, as one number; -1 when one of
// them is not a digit.
template <size_t N>
int digitsAt(std::string_view s, const size_t (&at)[N]) {
  int v = 0;
  for (size_t i : at) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return -1;
    v = v * 10 + static_cast<int>(d);
  }
  return v;
}

// The form the document writes for whole seconds, 2024-05-01T10:00:00-03:00
// or 2024-05-01T13:00:00Z, read without the general parser's steps; none for
// anything else, which the general parser then reads (or refuses).
std::optional<radio::RFC3339Reading> readWholeSeconds(std::string_view s) {
  bool z = s.size() == 20 && s[19] == 'Z';
  if (!z && !(s.size() == 25 && (s[19] == '+' || s[19] == '-') && s[22] == ':')) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  int year = digitsAt(s, {0, 1, 2, 3}), month = digitsAt(s, {5, 6}), day = digitsAt(s, {8, 9});
  int hour = digitsAt(s, {11, 12}), minute = digitsAt(s, {14, 15}), second = digitsAt(s, {17, 18});
  int oh = z ? 0 : digitsAt(s, {20, 21}), om = z ? 0 : digitsAt(s, {23, 24});
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > radio::DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || oh < 0 || oh > 23 || om < 0 ||
      om > 59) {
    return std::nullopt;
  }
  int offset = (oh * 3600 + om * 60) * (s[19] == '-' ? -1 : 1);
  int64_t utc = radio::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return radio::RFC3339Reading{utc, 0, offset};
}

}  // namespace

radio::Result<radio::Time> InstantReader::Parse(std::string_view s) {
  if (!lastText_.empty() && s == lastText_) return last_;
  if (auto w = readWholeSeconds(s)) {
    last_ = radio::Time::FromUnix(w->unix_seconds, 0, zoneAt(w->offset_seconds));
    lastText_.assign(s);
    return last_;
  }
  auto r = radio::ReadRFC3339(s);
  if (!r) return radio::Fail(r.error());
  return radio::Time::FromUnix(r->unix_seconds, r->nanos, zoneAt(r->offset_seconds));
}

}  // namespace core
