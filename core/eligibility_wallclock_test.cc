#include <gtest/gtest.h>

#include "core/eligibility.h"
#include "core/random.h"

namespace core {
namespace {

// The wall-clock shortcut of the ordinary rule must agree with the rule on
// instants everywhere: on plain days, on and around the days the clocks
// change, at the edges of windows and within their last second.
TEST(Eligibility, WallClockShortcutAgreesWithInstants) {
  const char* zones[] = {"UTC", "America/Sao_Paulo", "America/New_York", "Europe/London", "Australia/Lord_Howe"};
  const char* clocks[] = {"", "00:00", "06:00", "10:00", "10:00:30", "22:00", "23:59:59", "02:30", "01:30:00.500"};
  struct Day {
    int y, m, d;
  } days[] = {{2018, 11, 3}, {2018, 11, 4}, {2019, 2, 16}, {2024, 3, 10}, {2024, 3, 31},
              {2024, 4, 7},  {2024, 10, 6}, {2024, 11, 3}, {2024, 5, 1},  {2024, 12, 31}};
  SplitMix64 rng(7);
  for (const char* zname : zones) {
    radio::Zone z = radio::LoadZone(zname).value();
    for (const auto& day : days) {
      for (int i = 0; i < 60; ++i) {
        MediaSchedule m;
        m.Kind = "music";
        m.AllowTimeStart = clocks[rng.Below(std::size(clocks))];
        m.AllowTimeEnd = clocks[rng.Below(std::size(clocks))];
        for (int wd = 0; wd < 7; ++wd) {
          if (rng.Below(3) == 0) m.DaysOfWeek.push_back(wd);
        }
        int h = static_cast<int>(rng.Below(24)), mi = static_cast<int>(rng.Below(60));
        int s = rng.Below(4) == 0 ? 59 : static_cast<int>(rng.Below(60));
        int ns = rng.Below(3) == 0 ? 0 : static_cast<int>(rng.Below(1'000'000'000));
        if (rng.Below(4) == 0) {  // right at a window edge
          h = rng.Below(2) == 0 ? 10 : 22;
          mi = 0;
          s = rng.Below(2) == 0 ? 0 : 30;
        }
        Time now = Time::Date(day.y, day.m, day.d, h, mi, s, ns, z);
        ASSERT_EQ(ordinaryEligible(now, m), ordinaryEligibleAtInstants(now, m))
            << zname << " " << radio::FormatRFC3339(now) << " " << m.AllowTimeStart << "-" << m.AllowTimeEnd;
      }
    }
  }
}

}  // namespace
}  // namespace core
