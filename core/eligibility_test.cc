#include "core/eligibility.h"

#include <gtest/gtest.h>

#include "core/cadence.h"
#include "core/testutil_test.h"
#include "core/timeutil.h"

namespace core {
namespace {

using testutil::At;
using testutil::Ctx;
using testutil::Media;

TEST(Kinds, NormalizeAndClasses) {
  struct Case {
    std::string kind, normalized;
    bool music, commercial, normalSpot, event;
  };
  for (const Case& c : std::vector<Case>{
           {" Live-Trigger ", "live_trigger", false, false, false, true},
           {"Áudio Ads", "áudio_ads", false, false, false, false},
           {"AudioAds", "audioads", false, true, false, false},
           {"Comercial", "comercial", false, true, true, false},
           {"\tSPOT\n", "spot", false, true, true, false},
           {"Musical", "musical", true, false, false, false},
           {"MÚSICA", "música", false, false, false, false},
           {"EVENT", "event", false, false, false, true},
       }) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(NormalizeKind(c.kind), c.normalized);
    EXPECT_EQ(IsMusic(c.kind), c.music);
    EXPECT_EQ(IsCommercial(c.kind), c.commercial);
    EXPECT_EQ(IsNormalSpot(c.kind), c.normalSpot);
    EXPECT_EQ(IsEvent(c.kind), c.event);
  }
}

TEST(Kinds, EnumerationTexts) {
  EXPECT_EQ(String(SelectionSource::CommercialTemplate), "COMMERCIAL_TEMPLATE");
  EXPECT_EQ(String(static_cast<SelectionSource>(4)), "UNKNOWN");
  EXPECT_EQ(String(CommercialReason::CyclicBlockFallback), "CYCLIC_BLOCK_FALLBACK");
  EXPECT_EQ(String(static_cast<CommercialReason>(-1)), "UNKNOWN");
  EXPECT_EQ(String(PlaybackOutcome::Missed), "MISSED");
  EXPECT_EQ(String(static_cast<PlaybackOutcome>(6)), "UNKNOWN");
  EXPECT_TRUE(IsQuota(CommercialReason::DailyQuota));
  EXPECT_FALSE(IsQuota(CommercialReason::Cyclic));
  EXPECT_TRUE(IsCyclic(CommercialReason::CyclicBlockFallback));
  EXPECT_FALSE(IsCyclic(static_cast<CommercialReason>(9)));
}

TEST(Jingles, DetectionAndSpacing) {
  MediaSchedule m;
  m.Filename = "VINHETA_Jingle_01.mp3";
  EXPECT_TRUE(IsJingle(m));
  m.Filename = "vinheta.mp3";
  EXPECT_FALSE(IsJingle(m));

  auto z = radio::Zone::UTC();
  Time last = At(z, 2024, 5, 1, 10, 0, 0);
  EXPECT_TRUE(JingleTooSoon(last, At(z, 2024, 5, 1, 10, 11, 59)));
  EXPECT_FALSE(JingleTooSoon(last, At(z, 2024, 5, 1, 10, 12, 0)));
  EXPECT_FALSE(JingleOverdue(last, At(z, 2024, 5, 1, 10, 14, 59)));
  EXPECT_TRUE(JingleOverdue(last, At(z, 2024, 5, 1, 10, 15, 0)));
  EXPECT_FALSE(JingleTooSoon(Time(), At(z, 2024, 5, 1, 10, 0, 0)));
  EXPECT_TRUE(JingleOverdue(Time(), At(z, 2024, 5, 1, 10, 0, 0)));
  // A last jingle in the future (the clock moved back).
  EXPECT_FALSE(JingleTooSoon(At(z, 2024, 5, 1, 11, 0, 0), At(z, 2024, 5, 1, 10, 0, 0)));
  EXPECT_TRUE(JingleOverdue(At(z, 2024, 5, 1, 11, 0, 0), At(z, 2024, 5, 1, 10, 0, 0)));
  EXPECT_FALSE(JingleOverdue(last, Time()));
}

TEST(TimeTexts, ParseClock) {
  struct Case {
    std::string text;
    bool ok;
    int64_t seconds;
  };
  for (const Case& c : std::vector<Case>{
           {"10:00", true, 36000},
           {"7:05:09", true, 7 * 3600 + 5 * 60 + 9},
           {"23:59:59.123", true, 86399},
           {"10:00:00,5", true, 36000},
           {"10:00:00.", false, 0},
           {"24:00", false, 0},
           {"10:60", false, 0},
           {"10:0", false, 0},
           {"10:00:60", false, 0},
           {"7h00", false, 0},
           {"10:00:00 ", false, 0},
           {"", false, 0},
       }) {
    SCOPED_TRACE(c.text);
    auto t = parseClock(c.text);
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(t->UnixSeconds(), c.seconds);
    }
  }
}

TEST(TimeTexts, ParseDate) {
  EXPECT_EQ(parseDate("2024-02-29")->UnixSeconds(), 1709164800);
  for (const char* bad : {"2023-02-29", "2024-02-30", "2024-13-01", "2024-5-01", "2024-05-01T00", ""}) {
    EXPECT_FALSE(parseDate(bad).has_value()) << bad;
  }
}

struct EligCase {
  std::string name;
  MediaSchedule media;
  Time now;
  bool want;
  bool trusted = true;
};

void RunEligibility(const std::vector<EligCase>& cases) {
  for (const EligCase& c : cases) {
    EXPECT_EQ(IsEligibleAt(c.media, Ctx(c.now, c.trusted)), c.want) << c.name << " at " << radio::FormatRFC3339(c.now);
  }
}

TEST(Eligibility, DailyWindows) {
  auto sp = testutil::SaoPaulo();
  MediaSchedule overnight = Media("1", "music", "22:00", "06:00");
  overnight.DaysOfWeek = {5};
  MediaSchedule plain = Media("2", "music");
  MediaSchedule instant = Media("3", "music", "10:00", "10:00");
  MediaSchedule badClock = Media("4", "music", "7h00", "");
  MediaSchedule badDate = Media("5", "music");
  badDate.AllowDateEnd = "2024-02-30";
  MediaSchedule oneDay = Media("6", "music");
  oneDay.AllowDateStart = oneDay.AllowDateEnd = "2024-05-01";

  RunEligibility({
      // 3 May 2024 is a Friday.
      {"overnight opened friday", overnight, At(sp, 2024, 5, 3, 23, 0, 0), true},
      {"overnight after midnight", overnight, At(sp, 2024, 5, 4, 2, 0, 0), true},
      {"overnight opened thursday", overnight, At(sp, 2024, 5, 3, 2, 0, 0), false},
      {"overnight end inclusive", overnight, At(sp, 2024, 5, 4, 6, 0, 0), true},
      {"overnight after end", overnight, At(sp, 2024, 5, 4, 6, 0, 1), false},
      {"default start", plain, At(sp, 2024, 5, 1, 0, 0, 0), true},
      {"default end to the second", plain, At(sp, 2024, 5, 1, 23, 59, 59), true},
      {"default end past the second", plain, At(sp, 2024, 5, 1, 23, 59, 59, 500'000'000), false},
      {"equal bounds at the instant", instant, At(sp, 2024, 5, 1, 10, 0, 0), true},
      {"equal bounds just after", instant, At(sp, 2024, 5, 1, 10, 0, 0, 1'000'000), false},
      {"unparseable clock", badClock, At(sp, 2024, 5, 1, 12, 0, 0), false},
      {"impossible date", badDate, At(sp, 2024, 2, 1, 12, 0, 0), false},
      {"one day first second", oneDay, At(sp, 2024, 5, 1, 0, 0, 0), true},
      {"one day last second", oneDay, At(sp, 2024, 5, 1, 23, 59, 59), true},
      {"one day before", oneDay, At(sp, 2024, 4, 30, 23, 59, 59), false},
      {"one day after", oneDay, At(sp, 2024, 5, 2, 0, 0, 0), false},
      // The calendar day is the store's, not UTC's: 22:00 in the store is
      // already 2 May in UTC.
      {"one day late evening", oneDay, At(sp, 2024, 5, 1, 22, 0, 0), true},
  });
}

TEST(Eligibility, CommercialWindowAndClockTrust) {
  auto z = testutil::Minus3();
  MediaSchedule spot = Media("1", "spot");
  MediaSchedule music = Media("2", "music");
  MediaSchedule other = Media("3", "vinheta");
  MediaSchedule guarded = Media("4", "music");
  guarded.NeedCorrectDatetime = true;
  MediaSchedule exactSpot = Media("5", "spot", "06:30", "06:30:30");
  MediaSchedule event = Media("6", "event");
  event.EventStartTime = "06:30";

  RunEligibility({
      {"spot before window", spot, At(z, 2024, 5, 1, 6, 59, 59), false},
      {"spot at window start", spot, At(z, 2024, 5, 1, 7, 0, 0), true},
      {"spot end second, fraction dropped", spot, At(z, 2024, 5, 1, 22, 0, 59, 900'000'000), true},
      {"spot after window", spot, At(z, 2024, 5, 1, 22, 1, 0), false},
      {"other kinds obey the window", other, At(z, 2024, 5, 1, 23, 0, 0), false},
      {"music before window", music, At(z, 2024, 5, 1, 6, 59, 59), true},
      {"music after window", music, At(z, 2024, 5, 1, 22, 1, 0), true},
      {"needs clock, trusted", guarded, At(z, 2024, 5, 1, 12, 0, 0), true},
      {"needs clock, untrusted", guarded, At(z, 2024, 5, 1, 12, 0, 0), false, false},
      {"untrusted clock without the flag", music, At(z, 2024, 5, 1, 12, 0, 0), true, false},
      {"exact spot outside the commercial window", exactSpot, At(z, 2024, 5, 1, 6, 30, 0), false},
      {"event ignores the commercial window", event, At(z, 2024, 5, 1, 6, 30, 30), true},
      {"event outside its minute", event, At(z, 2024, 5, 1, 6, 31, 1), false},
  });
}

TEST(Eligibility, DaylightSavingDays) {
  auto sp = testutil::SaoPaulo();
  // On 4 November 2018 Sao Paulo skipped from 00:00 to 01:00; the day starts
  // at 01:00 and a window opening at 00:30 opens at 01:30.
  MediaSchedule gapDay = Media("1", "music");
  gapDay.AllowDateStart = gapDay.AllowDateEnd = "2018-11-04";
  gapDay.DaysOfWeek = {0};
  MediaSchedule halfPast = Media("2", "music", "00:30", "");
  halfPast.AllowDateStart = halfPast.AllowDateEnd = "2018-11-04";
  // On 17 February 2019 the clocks went back from 00:00 to 23:00 of the
  // 16th; a repeated wall time takes the earlier offset (-02:00).
  MediaSchedule repeated = Media("3", "music", "23:30", "23:45");
  repeated.AllowDateStart = repeated.AllowDateEnd = "2019-02-16";
  Time firstPass = radio::ParseRFC3339("2019-02-16T23:40:00-02:00")->In(sp);
  Time secondPass = radio::ParseRFC3339("2019-02-16T23:40:00-03:00")->In(sp);

  RunEligibility({
      {"first instant of a day without midnight", gapDay, At(sp, 2018, 11, 4, 1, 0, 0), true},
      {"last second before it", gapDay, At(sp, 2018, 11, 3, 23, 59, 59), false},
      {"gap start moved forward, before", halfPast, At(sp, 2018, 11, 4, 1, 15, 0), false},
      {"gap start moved forward, at", halfPast, At(sp, 2018, 11, 4, 1, 30, 0), true},
      {"repeated hour, first pass", repeated, firstPass, true},
      {"repeated hour, second pass", repeated, secondPass, false},
  });
  EXPECT_EQ(radio::FormatRFC3339(firstPass), "2019-02-16T23:40:00-02:00");
  EXPECT_EQ(radio::FormatRFC3339(secondPass), "2019-02-16T23:40:00-03:00");
}

TEST(Eligibility, Constraints) {
  auto z = testutil::Minus3();
  ScheduleConstraint night{"", "", "22:00", "02:00", {}};
  EXPECT_TRUE(ConstraintEligible(At(z, 2024, 5, 1, 23, 30), night));
  EXPECT_TRUE(ConstraintEligible(At(z, 2024, 5, 2, 1, 0), night));
  EXPECT_FALSE(ConstraintEligible(At(z, 2024, 5, 2, 12, 0), night));
  EXPECT_FALSE(ConstraintEligible(At(z, 2024, 5, 2, 12, 0), ScheduleConstraint{"2024-13-01", "", "", "", {}}));
  EXPECT_TRUE(ConstraintEligible(At(z, 2024, 5, 2, 12, 0), ScheduleConstraint{}));
}

TEST(CommercialWindowTest, Contains) {
  auto z = testutil::Minus3();
  CommercialWindow wrap{true, clock(22, 0, 0), clock(6, 0, 0)};
  EXPECT_TRUE(wrap.Contains(At(z, 2024, 5, 1, 23, 30)));
  EXPECT_TRUE(wrap.Contains(At(z, 2024, 5, 1, 5, 0)));
  EXPECT_TRUE(wrap.Contains(At(z, 2024, 5, 1, 6, 0, 0, 999'000'000)));
  EXPECT_FALSE(wrap.Contains(At(z, 2024, 5, 1, 12, 0)));
  CommercialWindow whole{true, clock(10, 0, 0), clock(10, 0, 0)};
  EXPECT_TRUE(whole.Contains(At(z, 2024, 5, 1, 3, 0)));
  CommercialWindow off{false, clock(7, 0, 0), clock(8, 0, 0)};
  EXPECT_TRUE(off.Contains(At(z, 2024, 5, 1, 3, 0)));
  // Bounds count by their own time of day, whatever their zone.
  CommercialWindow zoned{true, At(z, 2020, 1, 1, 9, 0), At(z, 2020, 1, 1, 10, 0)};
  EXPECT_TRUE(zoned.Contains(At(radio::Zone::UTC(), 2024, 5, 1, 9, 30)));
}

TEST(Cadence, Patterns) {
  EXPECT_EQ(CadenceFromPattern("MCx").Pattern(), "MC");
  EXPECT_EQ(CadenceFromPattern("S-M").Pattern(), "CM");
  EXPECT_EQ(CadenceFromPattern("mMcCsS").Pattern(), "MMCCCC");
  EXPECT_EQ(CadenceFromPattern("").Pattern(), "MMCCCMMCC");
  EXPECT_EQ(CadenceFromPattern("123").Pattern(), "MMCCCMMCC");
  EXPECT_EQ(CadenceFromPattern("ÇM").Pattern(), "M");
  EXPECT_EQ(DefaultCadence().Pattern(), "MMCCCMMCC");
}

TEST(Cadence, Arithmetic) {
  CadencePolicy p = DefaultCadence();
  EXPECT_EQ(p.AdvanceAfterStart({8, 1}, true), (CadenceState{0, 0}));
  EXPECT_EQ(p.AdvanceAfterStart({3, 1}, true), (CadenceState{4, 1}));
  EXPECT_EQ(p.AdvanceAfterStart({3, 1}, false), (CadenceState{3, 1}));
  EXPECT_EQ(p.AdvanceAfterStart({-1, 1}, true), (CadenceState{0, 0}));
  EXPECT_EQ(p.AdvanceAfterExpansion({1, 0}), (CadenceState{2, 1}));
  EXPECT_EQ(p.AdvanceAfterExpansion({8, 0}), (CadenceState{0, 0}));
  EXPECT_EQ(p.Reconcile({-1, 5}), (CadenceState{8, 1}));
  EXPECT_EQ(p.Reconcile({INT64_MIN, INT64_MIN}), (CadenceState{INT64_MIN % 9 + 9, 0}));

  CadencePolicy empty;
  EXPECT_EQ(empty.AdvanceAfterStart({3, 1}, true), (CadenceState{3, 1}));
  EXPECT_EQ(empty.AdvanceAfterExpansion({3, 1}), (CadenceState{3, 2}));
  EXPECT_EQ(empty.AdvanceAfterExpansion({0, 1}), (CadenceState{0, 1}));
  EXPECT_EQ(empty.Reconcile({3, 1}), (CadenceState{0, 0}));
}

TEST(Cadence, SlotAtFollowsTheCommercialWindow) {
  auto z = testutil::Minus3();
  CadencePolicy p = DefaultCadence();
  CommercialWindow w = DefaultCommercialWindow();
  for (int64_t i = 0; i < 9; ++i) {
    EXPECT_EQ(p.SlotAt({i, 0}, At(z, 2024, 5, 1, 23, 0), w), SlotMusic) << i;
  }
  EXPECT_EQ(p.SlotAt({2, 0}, At(z, 2024, 5, 1, 12, 0), w), SlotCommercial);
  EXPECT_EQ(p.SlotAt({-1, 0}, At(z, 2024, 5, 1, 12, 0), w), SlotCommercial);
  EXPECT_EQ(p.SlotAt({9, 0}, At(z, 2024, 5, 1, 12, 0), w), SlotMusic);
  EXPECT_EQ(CadencePolicy{}.SlotAt({0, 0}, At(z, 2024, 5, 1, 12, 0), w), SlotMusic);
}

}  // namespace
}  // namespace core
