#include "internal/base/time.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/tempdir.h"

namespace radio {
namespace {

Zone zone(std::string_view name) {
  auto z = LoadZone(name);
  EXPECT_TRUE(z.has_value()) << name;
  return z.value_or(Zone::UTC());
}

TEST(Time, ZeroValueIsYearOne) {
  Time t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(FormatRFC3339(t), "0001-01-01T00:00:00Z");
  auto f = t.Fields();
  EXPECT_EQ(f.year, 1);
  EXPECT_EQ(f.weekday, 1);  // a Monday
  auto p = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->IsZero());
}

TEST(Time, FormatTable) {
  struct Case {
    int64_t sec;
    int64_t nsec;
    int offset;
    const char* want;
  } cases[] = {
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {0, 500'000'000, 0, "1970-01-01T00:00:00.5Z"},
      {0, 120, 0, "1970-01-01T00:00:00.00000012Z"},
      {0, 999'999'999, 0, "1970-01-01T00:00:00.999999999Z"},
      {1710079500, 0, -3 * 3600, "2024-03-10T11:05:00-03:00"},
      {1710079500, 10'000'000, 5 * 3600 + 1800, "2024-03-10T19:35:00.01+05:30"},
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    Time t = Time::FromUnix(c.sec, c.nsec, Zone::Fixed(c.offset));
    EXPECT_EQ(FormatRFC3339(t), c.want);
    auto back = ParseRFC3339(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, t) << c.want;
    EXPECT_EQ(FormatRFC3339(*back), c.want) << "offset must survive a round trip";
  }
}

TEST(Time, ParseRejectsMalformed) {
  const char* bad[] = {
      "",
      "2024-03-10",
      "2024-03-10 11:05:00Z",
      "2024-03-10T11:05:00",
      "2024-13-10T11:05:00Z",
      "2023-02-29T11:05:00Z",
      "2024-03-10T24:00:00Z",
      "2024-03-10T11:60:00Z",
      "2024-03-10T11:05:60Z",
      "2024-03-10T11:05:00.Z",
      "2024-03-10T11:05:00.1234567891Z",
      "2024-03-10T11:05:00+0300",
      "2024-03-10T11:05:00+24:00",
      "2024-03-10T11:05:00Zjunk",
      "2024-3-10T11:05:00Z",
      "\xff\xfe-03-10T11:05:00Z",
  };
  for (const char* s : bad) {
    auto r = ParseRFC3339(s);
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error().Code(), ErrorCode::Invalid);
  }
  EXPECT_TRUE(ParseRFC3339("2024-02-29T11:05:00Z"));
}

TEST(Time, UnknownZoneIsInvalid) {
  for (const char* name : {"Mars/Olympus", "../../etc/passwd", "America/"}) {
    auto z = LoadZone(name);
    ASSERT_FALSE(z) << name;
    EXPECT_EQ(z.error().Code(), ErrorCode::Invalid);
  }
  EXPECT_EQ(zone("").Name(), "UTC");
}

// The zones come from the program, not the machine: with TZDIR pointing at
// an empty folder, Brazil's historical rules still apply.
TEST(Time, ZonesAreEmbedded) {
  testing::TempDir empty;
  setenv("TZDIR", empty.Path().c_str(), 1);
  Zone sp = zone("America/Sao_Paulo");
  Zone manaus = zone("America/Manaus");
  struct Case {
    Zone z;
    int64_t y;
    int m, d;
    int offset;
  } cases[] = {
      {sp, 2018, 1, 15, -2 * 3600},  // daylight saving, abolished in 2019
      {sp, 2018, 7, 15, -3 * 3600},
      {sp, 2020, 1, 15, -3 * 3600},
      {manaus, 1993, 12, 1, -3 * 3600},  // Manaus kept daylight saving in 1993-94 only
      {manaus, 1995, 12, 1, -4 * 3600},
  };
  for (const auto& c : cases) {
    Time t = Time::Date(c.y, c.m, c.d, 12, 0, 0, 0, c.z);
    EXPECT_EQ(t.Fields().offset_seconds, c.offset) << c.y << "-" << c.m;
    EXPECT_EQ(t.Fields().hour, 12);
  }
  unsetenv("TZDIR");
}

TEST(Time, DateInGapsAndOverlaps) {
  Zone sp = zone("America/Sao_Paulo");
  // 2018-11-04 00:00 to 01:00 did not exist: moves forward by the gap.
  Time gap = Time::Date(2018, 11, 4, 0, 30, 0, 0, sp);
  EXPECT_EQ(FormatRFC3339(gap), "2018-11-04T01:30:00-02:00");
  // Midnight itself was skipped, so the day starts at 01:00.
  EXPECT_EQ(FormatRFC3339(gap.StartOfDay()), "2018-11-04T01:00:00-02:00");
  // 2019-02-16 23:00 to 24:00 happened twice: the earlier offset wins.
  Time twice = Time::Date(2019, 2, 16, 23, 30, 0, 0, sp);
  EXPECT_EQ(FormatRFC3339(twice), "2019-02-16T23:30:00-02:00");
}

TEST(Time, NormalisesAndMovesByCalendar) {
  Zone sp = zone("America/Sao_Paulo");
  EXPECT_EQ(FormatRFC3339(Time::Date(2023, 13, 1, 0, 0, 0, 0, sp)), "2024-01-01T00:00:00-03:00");
  EXPECT_EQ(FormatRFC3339(Time::Date(2024, 3, 0, 0, 0, 0, 0, sp)), "2024-02-29T00:00:00-03:00");
  EXPECT_EQ(FormatRFC3339(Time::Date(2024, 3, 10, 23, 59, 59, 1'500'000'000, sp)),
            "2024-03-11T00:00:00.5-03:00");
  Time t = Time::Date(2024, 1, 31, 10, 0, 0, 0, sp);
  EXPECT_EQ(FormatRFC3339(t.AddDate(0, 1, 0)), "2024-03-02T10:00:00-03:00");
  EXPECT_EQ(FormatRFC3339(t.AddDate(0, 0, -31)), "2023-12-31T10:00:00-03:00");
  EXPECT_EQ(FormatRFC3339(t.Add(std::chrono::hours(14))), "2024-02-01T00:00:00-03:00");
  EXPECT_EQ(t.Add(-std::chrono::nanoseconds(1)).Nanosecond(), 999'999'999);
}

TEST(Time, FieldsAndInstants) {
  Zone sp = zone("America/Sao_Paulo");
  Time t = Time::Date(2024, 3, 10, 23, 30, 0, 0, sp);
  auto f = t.Fields();
  EXPECT_EQ(f.weekday, 0);  // Sunday
  EXPECT_EQ(f.yearday, 70);
  // The same instant seen in UTC is already Monday.
  EXPECT_EQ(t.UTC().Fields().weekday, 1);
  EXPECT_EQ(t.UTC(), t);
  EXPECT_EQ(t.UnixMilli(), 1710124200000);
  EXPECT_EQ(Time::FromUnixMilli(-1).UnixMilli(), -1);
  EXPECT_EQ(Time::FromUnixMilli(-1).Nanosecond(), 999'000'000);
  EXPECT_EQ(t.Sub(t.Add(std::chrono::seconds(3))), -std::chrono::seconds(3));
  // Subtracting the zero instant saturates rather than overflowing.
  EXPECT_EQ(t.Sub(Time()), Duration::max());
  EXPECT_EQ(Time().Sub(t), Duration::min());
}

TEST(LocalNow, CarriesTheComputersOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XYZ-5", 1);  // POSIX form: five hours east of UTC
  tzset();
  time_t before = time(nullptr);
  Time now = LocalNow();
  EXPECT_EQ(now.Fields().offset_seconds, 5 * 3600);
  EXPECT_GE(now.UnixSeconds(), before);
  EXPECT_LE(now.UnixSeconds(), time(nullptr));
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace radio
