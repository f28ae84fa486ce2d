#include "core/instant_text.h"

#include <gtest/gtest.h>

#include "core/random.h"

namespace core {
namespace {

// The document's instants must read and write exactly as the general RFC
// 3339 functions do: every zone kind, fractions, years at the edges, and
// the same refusals.
TEST(InstantText, WritesWhatTheGeneralFormatterWrites) {
  std::vector<radio::Zone> zones = {radio::Zone::UTC(), radio::Zone::Fixed(-3 * 3600), radio::Zone::Fixed(5 * 3600 + 45 * 60),
                                    radio::Zone::Fixed(-9 * 3600 - 30 * 60 - 17),
                                    radio::LoadZone("America/Sao_Paulo").value(),
                                    radio::LoadZone("Australia/Lord_Howe").value()};
  InstantWriter w;
  SplitMix64 rng(5);
  std::vector<radio::Time> times = {radio::Time{}, radio::Time::FromUnix(0), radio::Time::FromUnix(-1, 999'999'999),
                                    radio::Time::Date(9999, 12, 31, 23, 59, 59, 1, radio::Zone::UTC()),
                                    radio::Time::Date(1, 1, 1, 0, 0, 0, 0, radio::Zone::Fixed(3600)),
                                    radio::Time::Date(2018, 11, 4, 0, 30, 0, 0, zones[4])};
  for (int i = 0; i < 3000; ++i) {
    int64_t sec = static_cast<int64_t>(rng.Below(6'000'000'000)) - 2'000'000'000;
    int64_t ns = rng.Below(3) == 0 ? 0 : static_cast<int64_t>(rng.Below(1'000'000'000));
    if (rng.Below(4) == 0) ns = static_cast<int64_t>(rng.Below(1000)) * 1'000'000;
    times.push_back(radio::Time::FromUnix(sec, ns, zones[rng.Below(zones.size())]));
  }
  for (const radio::Time& t : times) {
    std::string got;
    w.Append(got, t);
    ASSERT_EQ(got, radio::FormatRFC3339(t)) << t.UnixSeconds() << " " << t.Location().Name();
  }
}

TEST(InstantText, ReadsWhatTheGeneralParserReads) {
  InstantReader r;
  for (std::string_view s : {
           "2024-05-01T10:00:00-03:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00+00:00",
           "2024-05-01T10:00:00.25-03:00", "2024-05-01T10:00:00.000000001Z", "0001-01-01T00:00:00Z",
           "2024-02-29T23:59:59+14:00", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
           "2024-05-01T10:60:00Z", "2024-05-01T10:00:60Z", "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z",
           "2024-05-01T10:00:00.1234567890Z", "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00+05:60",
           "2024-05-01T10:00:00-0300", "2024-05-01T10:00:00Zx", "2024-05-01 10:00:00Z", "yesterday", "",
           "2000-01-01T00:00:00-00:30", "1900-02-29T00:00:00Z", "2000-02-29T00:00:00Z", "0000-03-01T00:00:00Z",
       }) {
    auto want = radio::ParseRFC3339(s);
    auto got = r.Parse(s);
    ASSERT_EQ(got.has_value(), want.has_value()) << s;
    if (!want) {
      EXPECT_EQ(got.error().Text(), want.error().Text()) << s;
      continue;
    }
    EXPECT_EQ(*got, *want) << s;
    EXPECT_EQ(got->Fields().offset_seconds, want->Fields().offset_seconds) << s;
    EXPECT_EQ(radio::FormatRFC3339(*got), radio::FormatRFC3339(*want)) << s;
  }
}

// Whole seconds, the document's usual form, are read by a shorter path: it
// must agree with the general parser on every text of that shape, also with
// any one character changed (to a digit out of range, a sign, a letter).
TEST(InstantText, WholeSecondsReadAsTheGeneralParserReadsThem) {
  InstantReader r;
  SplitMix64 rng(11);
  const std::string changes = "0123456789+-:TZz. ";
  for (int i = 0; i < 20000; ++i) {
    int offset = rng.Below(3) == 0 ? 0 : (static_cast<int>(rng.Below(24 * 60)) - 12 * 60) * 60;
    int64_t sec = static_cast<int64_t>(rng.Below(12'000'000'000)) - 2'000'000'000;
    std::string s = radio::FormatRFC3339(
        radio::Time::FromUnix(sec, 0, offset == 0 ? radio::Zone::UTC() : radio::Zone::Fixed(offset)));
    if (i % 2 == 1) s[rng.Below(s.size())] = changes[rng.Below(changes.size())];
    auto want = radio::ParseRFC3339(s);
    auto got = r.Parse(s);
    ASSERT_EQ(got.has_value(), want.has_value()) << s;
    if (!want) continue;
    ASSERT_EQ(*got, *want) << s;
    ASSERT_EQ(got->Fields().offset_seconds, want->Fields().offset_seconds) << s;
  }
}

}  // namespace
}  // namespace core
