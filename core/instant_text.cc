#include "core/instant_text.h"
#include "internal/base/date_digits.h"

#include <chrono>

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

void two(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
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
  if (year >= 0 && year <= 9999) {
    int y = static_cast<int>(year);
    two(out, y / 100);
    two(out, y % 100);
  } else {
    out += std::to_string(year);
  }
  out.push_back('-');
  two(out, month);
  out.push_back('-');
  two(out, day);
  out.push_back('T');
  two(out, hour);
  out.push_back(':');
  two(out, minute);
  out.push_back(':');
  two(out, second);
  if (int ns = t.Nanosecond(); ns != 0) {
    char frac[9];
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    int n = 9;
    while (n > 0 && frac[n - 1] == '0') --n;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(n));
  }
  if (offset == 0) {
    out.push_back('Z');
  } else {
    out.push_back(offset < 0 ? '-' : '+');
    int a = offset < 0 ? -offset : offset;
    // Hours of an offset stay below 100.
    two(out, a / 3600);
    out.push_back(':');
    two(out, (a / 60) % 60);
  }
}

const radio::Zone& InstantReader::zoneAt(int offset) {
  for (const auto& [o, z] : zones_) {
    if (o == offset) return z;
  }
  zones_.emplace_back(offset, offset == 0 ? radio::Zone::UTC() : radio::Zone::Fixed(offset));
  return zones_.back().second;
}

radio::Result<radio::Time> InstantReader::Parse(std::string_view s) {
  auto r = radio::ReadRFC3339(s);
  if (!r) return radio::Fail(r.error());
  return radio::Time::FromUnix(r->unix_seconds, r->nanos, zoneAt(r->offset_seconds));
}

}  // namespace core
