#include "core/pacing.h"

#include <gtest/gtest.h>

#include "core/testutil_test.h"
#include "core/timeutil.h"

namespace core {
namespace {

using fixture::At;
using fixture::Ctx;
using fixture::Spot;
using std::chrono::minutes;

TEST(Pacing, DayTieBreak) {
  radio::Zone utc = radio::Zone::UTC();
  EXPECT_EQ(dayTieBreak("42", Time::Date(1970, 1, 2, 0, 0, 0, 0, utc)), 1303);
  EXPECT_EQ(dayTieBreak("69273667", Time::Date(1970, 1, 1, 0, 0, 0, 0, utc)), 522825);
  EXPECT_EQ(dayTieBreak("abc", Time::Date(2024, 5, 17, 0, 0, 0, 0, utc)), 645885);
}

TEST(Pacing, PaceRatioWeighsPriority) {
  Time now = At(2024, 5, 1, 12);
  PacingState p;
  p.Date = At(2024, 5, 1);
  p.Plays.insert_or_assign("1", PlayRecord{3, now.Add(-minutes(30))});
  p.FirstSeen.insert_or_assign("1", now.Add(-minutes(45)));
  struct Case {
    int64_t priority;
    double ratio;
  } cases[] = {{2, 0.05}, {0, 0.1}, {9, 0.02}};
  for (const auto& c : cases) {
    MediaSchedule m = Spot("1", "x.mp3");
    m.Priority = c.priority;
    EXPECT_NEAR(paceRatio(m, Ctx(now), p), c.ratio, 1e-12) << c.priority;
  }
  EXPECT_EQ(paceRatio(Spot("2", "y.mp3"), Ctx(now), p), 0);
}

TEST(Pacing, AvailableMinutesTakeTheLatestStart) {
  PacingState p;
  p.Date = At(2024, 5, 1);
  p.FirstSeen.insert_or_assign("1", At(2024, 5, 1, 14));
  MediaSchedule m = Spot("1", "x.mp3");
  EXPECT_DOUBLE_EQ(availableMinutes(m, Ctx(At(2024, 5, 1, 14, 30)), p), 30);
  m.AllowTimeStart = "15:00";
  EXPECT_DOUBLE_EQ(availableMinutes(m, Ctx(At(2024, 5, 1, 15, 30)), p), 30);
  CommercialWindow night{true, clock(22, 0, 0), clock(6, 0, 0)};
  EXPECT_DOUBLE_EQ(availableMinutes(Spot("2", "y.mp3"), Ctx(At(2024, 5, 1, 3), true, night), p), 0);
}

TEST(Pacing, WindowAndQuotaIntervals) {
  EXPECT_EQ(commercialWindowMinutes(DefaultCommercialWindow()), 900);
  EXPECT_EQ(commercialWindowMinutes({true, clock(22, 0, 0), clock(6, 0, 0)}), 480);
  EXPECT_EQ(commercialWindowMinutes({false, clock(7, 0, 0), clock(8, 0, 0)}), 1440);
  EXPECT_EQ(commercialWindowMinutes({true, clock(9, 0, 0), clock(9, 0, 0)}), 1440);
  Time now = At(2024, 5, 1, 12);
  EXPECT_EQ(quotaIntervalMinutes(Spot("1", "a", {}, 4), Ctx(now)), 225);
  EXPECT_EQ(quotaIntervalMinutes(Spot("1", "a", {}, 1000), Ctx(now)), 1);
  MediaSchedule windowed = Spot("1", "a", {}, 4);
  windowed.AllowTimeStart = "08:00";
  windowed.AllowTimeEnd = "18:00";
  EXPECT_EQ(quotaIntervalMinutes(windowed, Ctx(now)), 150);
}

TEST(Pacing, ExpandableMusicSlots) {
  struct Case {
    const char* pattern;
    std::set<int64_t> slots;
  } cases[] = {{"MMCCCMMCC", {1, 6}}, {"MCMC", {}}, {"MMM", {1, 2}}, {"CMM", {2}}, {"M", {}}, {"MCCM", {0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(expandableMusicSlots(CadenceFromPattern(c.pattern).Slots), c.slots) << c.pattern;
  }
}

TEST(Pacing, PlaysAndFailuresKeepACommercialOutForTwentyMinutes) {
  Time ten = At(2024, 5, 1, 10);
  std::vector<MediaSchedule> cands = {Spot("1", "Carnes.mp3")};
  PacingState played = withPlay({}, "1", ten);
  PacingState failed = withFailure({}, "1", ten);
  for (const PacingState* p : {&played, &failed}) {
    EXPECT_FALSE(decidePacing(cands, {}, {}, Ctx(ten.Add(minutes(19))), *p).Media);
    EXPECT_TRUE(decidePacing(cands, {}, {}, Ctx(ten.Add(minutes(20))), *p).Media);
  }
  // A completion on an earlier day (the clock went back) changes nothing.
  EXPECT_EQ(withPlay(played, "1", At(2024, 4, 30, 23)), played);
  // A later completion clears the failure mark.
  EXPECT_FALSE(failedRecently(withPlay(failed, "1", ten.Add(minutes(1))), "1", ten.Add(minutes(2))));
}

TEST(Pacing, ThemeGapKeepsSpotsOfOneThemeApart) {
  Time ten = At(2024, 5, 1, 10);
  std::vector<MediaSchedule> cands = {Spot("1", "Unidade Centro - Oferta Carnes Frescas.mp3", {"a"}),
                                      Spot("2", "Unidade Sul - Carnes Frescas Hoje.mp3", {"b"})};
  PacingState p = withPlay({}, "1", ten);
  EXPECT_FALSE(decidePacing(cands, {}, {}, Ctx(ten.Add(minutes(10))), p).Media);
  auto later = decidePacing(cands, {}, {}, Ctx(ten.Add(minutes(20))), p);
  ASSERT_TRUE(later.Media);
  EXPECT_EQ(later.Media->ID, "2");
}

TEST(Pacing, LeastPacedFreeCommercialAvoidingBlockTags) {
  Time now = At(2024, 5, 1, 12);
  std::vector<MediaSchedule> cands = {Spot("1", "Carnes.mp3", {"acougue"}), Spot("2", "Frios.mp3", {"frios"})};
  PacingState p = withFirstSeen({}, cands, At(2024, 5, 1, 8));
  p = withPlay(p, "2", At(2024, 5, 1, 9));
  auto c = decidePacing(cands, {}, {}, Ctx(now), p);
  ASSERT_TRUE(c.Media);
  EXPECT_EQ(c.Media->ID, "1");  // never played today: ratio 0
  c = decidePacing(cands, {}, {"acougue"}, Ctx(now), p);
  EXPECT_EQ(c.Media->ID, "2");
  EXPECT_FALSE(c.Fallback);
  c = decidePacing(cands, {}, {"acougue", "frios"}, Ctx(now), p);
  EXPECT_EQ(c.Media->ID, "1");
  EXPECT_TRUE(c.Fallback);
}

// Distributed quota, window 08:00-18:00, 4 plays: slots of 150 minutes, the
// first ending at 10:30.
TEST(Pacing, UrgentQuotaBeatsTheBlockLimit) {
  MediaSchedule quota = Spot("7", "Banco.mp3", {}, 4);
  quota.AllowTimeStart = "08:00";
  quota.AllowTimeEnd = "18:00";
  std::vector<MediaSchedule> withFree = {quota, Spot("1", "Carnes.mp3")};
  QuotaStatus st;
  st.Mode = QuotaDistributed;
  st.EligibleNow = true;
  st.Remaining = 4;
  st.Debt = 1;
  QuotaStatuses statuses = {{"7", st}};
  PacingState busy;
  busy.QuotasInBlock = 1;

  auto c = decidePacing(withFree, statuses, {}, Ctx(At(2024, 5, 1, 10, 26)), busy);
  ASSERT_TRUE(c.Media);
  EXPECT_EQ(c.Media->ID, "7");  // 4 minutes left
  EXPECT_TRUE(c.Quota);
  c = decidePacing(withFree, statuses, {}, Ctx(At(2024, 5, 1, 10, 24)), busy);
  EXPECT_EQ(c.Media->ID, "1");  // 6 minutes left: the block already has its quota
  EXPECT_FALSE(c.Quota);
  c = decidePacing({quota}, statuses, {}, Ctx(At(2024, 5, 1, 10, 24)), busy);
  ASSERT_TRUE(c.Media);
  EXPECT_TRUE(c.Quota);  // no free commercial: the quota one after all
  c = decidePacing(withFree, statuses, {}, Ctx(At(2024, 5, 1, 10, 24)), PacingState{});
  EXPECT_EQ(c.Media->ID, "7");  // first quota of the block goes ahead
}

}  // namespace
}  // namespace core
