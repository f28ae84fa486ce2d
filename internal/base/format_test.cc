#include "internal/base/format.h"

#include <cmath>

#include <gtest/gtest.h>

namespace radio {
namespace {

TEST(Format, QuoteLikeGo) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"Música ção", R"("Música ção")"},
      {"\xc2\xa0", R"("\u00a0")"},       // no-break space is not printable in Go
      {"\xff\xfeok", R"("\xff\xfeok")"},   // invalid bytes one by one
      {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
      {"\xe2\x80\x8b", R"("\u200b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

TEST(Format, FloatLikeGo) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},         {1, "1"},           {-2.5, "-2.5"},         {0.1, "0.1"},
      {1e-4, "0.0001"}, {1e-5, "1e-05"},    {123456, "123456"},     {1e6, "1e+06"},
      {1234567, "1.234567e+06"},            {1e21, "1e+21"},        {0.3333333333333333, "0.3333333333333333"},
      {INFINITY, "+Inf"},                   {-INFINITY, "-Inf"},    {NAN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoFloat(c.v), c.want) << c.v;
}

TEST(Format, DurationLikeGo) {
  using namespace std::chrono;
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {microseconds(1) + nanoseconds(100), "1.1\u00B5s"},
      {milliseconds(150), "150ms"},
      {milliseconds(1500), "1.5s"},
      {minutes(2), "2m0s"},
      {hours(72) + minutes(3) + milliseconds(500), "72h3m0.5s"},
      {-seconds(1), "-1s"},
      {Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoDuration(c.d), c.want);
}

TEST(Format, ValueAndTime) {
  EXPECT_EQ(GoValue(true), "true");
  EXPECT_EQ(GoValue(int64_t{-42}), "-42");
  EXPECT_EQ(GoValue(Error("boom")), "boom");
  auto t = Time::FromUnix(1710079500, 5000, Zone::Fixed(-3 * 3600));
  EXPECT_EQ(GoTime(t), "2024-03-10 11:05:00.000005 -0300 -03");
  EXPECT_EQ(GoTime(Time::FromUnix(0)), "1970-01-01 00:00:00 +0000 UTC");
}

}  // namespace
}  // namespace radio
