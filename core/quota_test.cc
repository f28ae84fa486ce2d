#include "core/quota.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>

#include "core/programme_index.h"
#include "core/quota_internal.h"
#include "core/testutil_test.h"
#include "core/timeutil.h"

namespace core {
namespace {

using testutil::At;
using testutil::Ctx;
using testutil::Media;

std::string Stamp(const Time& t) { return radio::FormatRFC3339(t); }

MediaSchedule Quota(std::string id, int64_t required, std::string start = "", std::string end = "") {
  MediaSchedule m = Media(std::move(id), "spot", std::move(start), std::move(end));
  m.RequiredPlays = required;
  return m;
}

TEST(Quota, NotQuotaMedia) {
  auto z = testutil::Minus3();
  Time now = At(z, 2024, 5, 1, 12, 0);
  MediaSchedule music = Media("2", "music");
  music.RequiredPlays = 3;
  for (const MediaSchedule& m : {Quota("1", 0), music, Quota("3", 3, "12:00", "12:00")}) {
    QuotaStatus st = evaluateQuota(m, Ctx(now), 2, 1, Time());
    EXPECT_EQ(st.Mode, QuotaNone) << m.ID;
    EXPECT_EQ(Stamp(st.BusinessDate), "2024-05-01T00:00:00-03:00");
    EXPECT_EQ(st.Required + st.Completed + st.Reserved + st.Remaining + st.DueByNow + st.Debt, 0);
    EXPECT_FALSE(st.EligibleNow);
    EXPECT_TRUE(st.Deadline.IsZero());
  }
  EXPECT_EQ(quotaMode(Quota("4", 1, "bad", "12:00")), QuotaNone);
  EXPECT_EQ(quotaMode(Quota("4", 1, "", "12:00")), QuotaDaily);
  EXPECT_EQ(quotaMode(Quota("4", 1, "23:59:30", "00:00:31")), QuotaDistributed);
}

TEST(Quota, DailyInAndOutOfTheCommercialWindow) {
  auto z = testutil::Minus3();
  QuotaLedger l;
  l.Records.push_back(QuotaRecord{At(z, 2024, 5, 1), "1", 1, At(z, 2024, 5, 1, 9, 0)});
  MediaSchedule m = Quota("1", 3);

  QuotaStatus noon = l.Status(m, Ctx(At(z, 2024, 5, 1, 12, 0)));
  EXPECT_EQ(noon.Mode, QuotaDaily);
  EXPECT_EQ(noon.Completed, 1);
  EXPECT_EQ(noon.Remaining, 2);
  EXPECT_EQ(noon.DueByNow, 3);
  EXPECT_EQ(noon.Debt, 2);
  EXPECT_TRUE(noon.EligibleNow);
  EXPECT_EQ(Stamp(noon.Deadline), "2024-05-01T22:00:59-03:00");
  EXPECT_EQ(l.NextReservationID, 1);

  QuotaStatus late = l.Status(m, Ctx(At(z, 2024, 5, 1, 23, 0)));
  EXPECT_EQ(late.DueByNow, 0);
  EXPECT_EQ(late.Debt, 0);
  EXPECT_FALSE(late.EligibleNow);
  EXPECT_EQ(late.Remaining, 2);
  EXPECT_EQ(Stamp(late.BusinessDate), "2024-05-01T00:00:00-03:00");
  EXPECT_TRUE(late.Deadline.IsZero());
}

TEST(Quota, DistributedSlots) {
  auto z = testutil::Minus3();
  auto window = [&](int h1, int m1, int h2, int m2) {
    return effectiveWindow{At(z, 2024, 5, 1, h1, m1), At(z, 2024, 5, 1, h2, m2), At(z, 2024, 5, 1)};
  };
  struct Case {
    effectiveWindow w;
    Time t;
    int64_t n, index, minute, length;
  };
  for (const Case& c : std::vector<Case>{
           {window(8, 0, 18, 0), At(z, 2024, 5, 1, 8, 0), 4, 0, 0, 150},
           {window(8, 0, 18, 0), At(z, 2024, 5, 1, 10, 29, 59), 4, 0, 149, 150},
           {window(8, 0, 18, 0), At(z, 2024, 5, 1, 10, 30), 4, 1, 0, 150},
           {window(8, 0, 18, 0), At(z, 2024, 5, 1, 15, 30), 4, 3, 0, 150},
           {window(8, 0, 18, 5), At(z, 2024, 5, 1, 18, 4), 4, 3, 151, 151},
           {window(8, 0, 8, 40), At(z, 2024, 5, 1, 8, 25), 4, 2, 5, 10},
           {window(8, 0, 8, 3), At(z, 2024, 5, 1, 8, 3), 5, 3, 0, 1},
       }) {
    auto [index, minute, length] = distributedSlot(c.w, c.t, c.n);
    EXPECT_EQ(index, c.index) << Stamp(c.t);
    EXPECT_EQ(minute, c.minute) << Stamp(c.t);
    EXPECT_EQ(length, c.length) << Stamp(c.t);
  }
  EXPECT_EQ(releaseOffsetMinutes("1", At(z, 2024, 5, 1), 10), 0);
}

TEST(Quota, ReleaseOffsets) {
  auto z = testutil::Minus3();
  Time may1 = At(z, 2024, 5, 1, 12, 0), may2 = At(z, 2024, 5, 2, 12, 0);
  struct Case {
    std::string id;
    Time now;
    int64_t length, offset;
  };
  for (const Case& c : std::vector<Case>{
           {"123", may1, 150, 105},  // day 19844: (123 + 19844) % 4 = 3 -> 70 %
           {"124", may1, 150, 15},
           {"123", may2, 150, 15},
           {"124", may2, 150, 45},
           {"+124", may1, 150, 15},
           {"-6", may1, 150, 75},
           {"abc", may1, 150, 105},                    // FNV-1a 440920331
           {"9223372036854775807", may1, 150, 105},    // the sum wraps
           {"9223372036854775808", may1, 150, 75},     // does not fit: hashed
           {"123", may1, 11, 7},
           {"123", At(z, 1969, 12, 31, 12, 0), 100, 50},  // day -1
       }) {
    EXPECT_EQ(releaseOffsetMinutes(c.id, c.now, c.length), c.offset) << c.id << " " << Stamp(c.now);
  }
}

TEST(Quota, DistributedEvaluation) {
  auto z = testutil::Minus3();
  MediaSchedule m = Quota("123", 4, "08:00", "18:00");
  auto status = [&](Time now, int64_t completed, Time last) {
    return evaluateQuota(m, Ctx(now), completed, 0, last);
  };
  QuotaStatus before = status(At(z, 2024, 5, 1, 9, 44), 0, Time());
  EXPECT_EQ(before.Mode, QuotaDistributed);
  EXPECT_EQ(before.DueByNow, 1);
  EXPECT_FALSE(before.EligibleNow);  // released 105 minutes into the slot
  EXPECT_TRUE(status(At(z, 2024, 5, 1, 9, 45), 0, Time()).EligibleNow);
  EXPECT_EQ(Stamp(before.Deadline), "2024-05-01T18:00:00-03:00");

  Time played = At(z, 2024, 5, 1, 9, 50);
  EXPECT_FALSE(status(At(z, 2024, 5, 1, 12, 14), 1, played).EligibleNow);
  QuotaStatus next = status(At(z, 2024, 5, 1, 12, 15), 1, played);
  EXPECT_TRUE(next.EligibleNow);
  EXPECT_EQ(next.Debt, 1);
  // One completed play per slot, whatever the debt.
  QuotaStatus owing = status(At(z, 2024, 5, 1, 17, 50), 1, At(z, 2024, 5, 1, 15, 31));
  EXPECT_EQ(owing.Debt, 3);
  EXPECT_FALSE(owing.EligibleNow);
  // A completion before the window (yesterday's) does not block.
  EXPECT_TRUE(status(At(z, 2024, 5, 1, 17, 50), 1, At(z, 2024, 4, 30, 17, 0)).EligibleNow);
}

TEST(Quota, OvernightWindowCountsForItsFirstDay) {
  auto z = testutil::SaoPaulo();
  MediaSchedule m = Quota("7", 2, "22:00", "02:00");
  CommercialWindow off{};
  QuotaStatus st = evaluateQuota(m, Ctx(At(z, 2024, 5, 2, 1, 0), true, off), 0, 0, Time());
  EXPECT_EQ(Stamp(st.BusinessDate), "2024-05-01T00:00:00-03:00");
  EXPECT_EQ(Stamp(st.Deadline), "2024-05-02T02:00:00-03:00");
  EXPECT_EQ(st.DueByNow, 2);

  // Intersected with the default commercial window only 22:00:00 to 22:00:59 is left.
  auto w = resolveEffectiveWindow(m, Ctx(At(z, 2024, 5, 1, 22, 0, 30)));
  ASSERT_TRUE(w);
  EXPECT_EQ(Stamp(w->end), "2024-05-01T22:00:59-03:00");
  EXPECT_FALSE(resolveEffectiveWindow(m, Ctx(At(z, 2024, 5, 1, 22, 1, 0))));
  EXPECT_FALSE(resolveEffectiveWindow(m, Ctx(At(z, 2024, 5, 2, 1, 0))));
  // A commercial window that wraps midnight keeps the whole media window.
  CommercialWindow night{true, clock(20, 0, 0), clock(3, 0, 0)};
  auto n = resolveEffectiveWindow(m, Ctx(At(z, 2024, 5, 2, 1, 0), true, night));
  ASSERT_TRUE(n);
  EXPECT_EQ(Stamp(n->start), "2024-05-01T22:00:00-03:00");
  EXPECT_EQ(Stamp(n->end), "2024-05-02T02:00:00-03:00");
}

TEST(Quota, ReserveAndOutcomes) {
  auto z = testutil::Minus3();
  auto ctx = Ctx(At(z, 2024, 5, 1, 12, 0));
  QuotaLedger l;
  EXPECT_FALSE(l.Reserve(Quota("0", 0), ctx));
  EXPECT_TRUE(l.Active.IsNil());
  auto r1 = l.Reserve(Quota("1", 3), ctx);
  auto r2 = l.Reserve(Quota("2", 1), ctx);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->ID, 1);
  EXPECT_EQ(r2->ID, 2);
  EXPECT_EQ(Stamp(r2->BusinessDate), "2024-05-01T00:00:00-03:00");
  // The open reservation counts: media 2 needs one play and has it reserved.
  EXPECT_EQ(l.Status(Quota("2", 1), ctx).Reserved, 1);
  EXPECT_FALSE(l.Reserve(Quota("2", 1), ctx));

  QuotaLedger before = l;
  EXPECT_EQ(l.ApplyOutcome(QuotaReservation{99, "1", ctx.DateTime}, PlaybackOutcome::Completed, ctx.DateTime, 3), 0);
  EXPECT_EQ(l, before);
  EXPECT_EQ(l.ApplyOutcome(*r2, PlaybackOutcome::Failed, ctx.DateTime, 1), 0);
  EXPECT_TRUE(l.Records.IsNil());
  EXPECT_EQ(l.Active.size(), 1u);

  Time done = At(z, 2024, 5, 1, 12, 3);
  EXPECT_EQ(l.ApplyOutcome(*r1, PlaybackOutcome::Completed, done, 3), 1);
  EXPECT_TRUE(l.Active.empty());
  EXPECT_FALSE(l.Active.IsNil());
  ASSERT_EQ(l.Records.size(), 1u);
  EXPECT_EQ(l.Records[0].Completed, 1);

  // Beyond the requirement the count stays but the time moves.
  l.Records[0].Completed = 3;
  auto r3 = QuotaReservation{7, "1", At(z, 2024, 5, 1)};
  l.Active.push_back(r3);
  Time later = At(z, 2024, 5, 1, 13, 0);
  EXPECT_EQ(l.ApplyOutcome(r3, PlaybackOutcome::Completed, later, 3), 0);
  EXPECT_EQ(l.Records[0].Completed, 3);
  EXPECT_EQ(l.Records[0].LastCompletedAt, later);
}

TEST(Quota, ExactCredit) {
  auto z = testutil::Minus3();
  QuotaLedger l;
  l.Records.push_back(QuotaRecord{At(z, 2024, 5, 1), "1", 4, Time()});
  Time now = At(z, 2024, 5, 1, 15, 0);
  l.ApplyExactCredit("1", At(z, 2024, 5, 1, 10, 0), 1, now);
  ASSERT_EQ(l.Records.size(), 1u);
  EXPECT_EQ(l.Records[0].Completed, 5);
  EXPECT_EQ(l.Records[0].LastCompletedAt, now);
  l.ApplyExactCredit("1", At(z, 2024, 5, 1, 10, 0), 0, now);
  l.ApplyExactCredit("", At(z, 2024, 5, 1, 10, 0), 1, now);
  EXPECT_EQ(l.Records.size(), 1u);
  l.ApplyExactCredit("2", At(z, 2024, 5, 2, 10, 0), 1, now);
  ASSERT_EQ(l.Records.size(), 2u);
  EXPECT_EQ(Stamp(l.Records[1].BusinessDate), "2024-05-02T00:00:00-03:00");
  // A doctored count saturates instead of overflowing.
  l.Records[0].Completed = INT64_MAX;
  l.ApplyExactCredit("1", At(z, 2024, 5, 1), 1, now);
  EXPECT_EQ(l.Records[0].Completed, INT64_MAX);
}

TEST(Quota, Prune) {
  auto z = testutil::Minus3();
  QuotaLedger l;
  l.Records = {
      QuotaRecord{At(z, 2024, 5, 2), "known", 1, Time()},
      QuotaRecord{At(z, 2024, 5, 1), "known", 1, Time()},
      QuotaRecord{At(z, 2024, 5, 8), "gone", 1, Time()},
      QuotaRecord{At(z, 2024, 4, 1), "open", 1, Time()},
      QuotaRecord{At(z, 2024, 5, 9), "known", 1, Time()},
  };
  l.Active = {QuotaReservation{1, "open", At(z, 2024, 4, 1)}};
  l.Prune(At(z, 2024, 5, 8, 12, 0), {"known"});
  std::vector<std::string> kept;
  for (const auto& r : l.Records) kept.push_back(r.MediaID + "@" + std::to_string(r.BusinessDate.Fields().day));
  EXPECT_EQ(kept, (std::vector<std::string>{"known@2", "open@1"}));
  EXPECT_EQ(l.Active.size(), 1u);
}

// A prune by an index that dropped nothing is remembered for the rest of
// the day: what changes the answer (the next day, another programme, a
// closed reservation, a new record) must still be pruned as the list form
// prunes it.
TEST(Quota, ARememberedPruneStillDropsWhatItShould) {
  auto z = testutil::Minus3();
  QuotaLedger l;
  l.Records = {QuotaRecord{At(z, 2024, 5, 1), "a", 1, Time()}, QuotaRecord{At(z, 2024, 4, 1), "held", 1, Time()},
               QuotaRecord{At(z, 2024, 5, 7), "b", 1, Time()}};
  l.Active = {QuotaReservation{1, "held", At(z, 2024, 4, 1)}};
  std::vector<MediaSchedule> both = {Quota("a", 1), Quota("b", 1), Quota("held", 1)};
  ProgrammeIndex all(both);
  QuotaLedger plain = l;
  auto step = [&](const Time& now, const ProgrammeIndex& index, const std::set<std::string>& known,
                  const std::string& what) {
    l.Prune(now, index);
    plain.Prune(now, known);
    ASSERT_EQ(l, plain) << what;
  };
  const std::set<std::string> allIDs = {"a", "b", "held"};
  step(At(z, 2024, 5, 7, 9), all, allIDs, "a week kept");
  step(At(z, 2024, 5, 7, 10), all, allIDs, "again the same day");
  EXPECT_EQ(l.Records.size(), 3u);
  step(At(z, 2024, 5, 8, 0), all, allIDs, "the next day");
  EXPECT_EQ(l.Records.size(), 2u);
  step(At(z, 2024, 5, 8, 1), all, allIDs, "again the same day");
  l.Active = plain.Active = List<QuotaReservation>::Emptied();
  step(At(z, 2024, 5, 8, 2), all, allIDs, "the reservation closed");
  EXPECT_EQ(l.Records.size(), 1u);
  step(At(z, 2024, 5, 8, 3), all, allIDs, "again the same day");
  step(At(z, 2024, 5, 8, 4), ProgrammeIndex({Quota("a", 1)}), {"a"}, "another programme");
  EXPECT_EQ(l.Records.size(), 0u);
}

// The statuses kept over one programme's index group the ledger's records
// once; every change of the records, of the day or of the programme must
// still give what a fresh reading gives.
TEST(Quota, KeptStatusesFollowEveryChangeOfTheLedger) {
  auto z = testutil::Minus3();
  std::vector<MediaSchedule> media = {Quota("a", 3), Quota("b", 2, "08:00", "18:00"), Media("m", "music"),
                                      Quota("c", 4)};
  ProgrammeIndex index(media);
  QuotaLedger l;
  Time today = At(z, 2024, 5, 1), yesterday = At(z, 2024, 4, 30), tomorrow = At(z, 2024, 5, 2);
  Time now = At(z, 2024, 5, 1, 12, 30);
  auto check = [&](const QuotaLedger& ledger, const ProgrammeIndex& kept, const std::vector<MediaSchedule>& programme,
                   const std::string& what) {
    // Every media here has required plays and its own ID: each one's status
    // read alone is the reference.
    EligibilityContext ctx = Ctx(now);
    QuotaLedger fresh = ledger, asked = ledger;
    const QuotaStatuses& got = asked.KeptQuotaMediaStatuses(kept, ctx);
    ASSERT_EQ(got.size(), programme.size() - 1) << what;
    for (const MediaSchedule& m : programme) {
      if (m.RequiredPlays > 0) {
        ASSERT_EQ(got.at(m.ID), fresh.Status(m, ctx)) << what << ": " << m.ID;
      }
    }
  };
  struct Step {
    std::string what;
    std::function<void()> change;
  };
  std::vector<Step> steps = {
      {"no records", [] {}},
      {"a record added", [&] { l.Records.push_back(QuotaRecord{today, "a", 1, At(z, 2024, 5, 1, 9)}); }},
      {"another media's record added",
       [&] { l.Records.push_back(QuotaRecord{today, "b", 1, At(z, 2024, 5, 1, 9, 30)}); }},
      {"a play completed on a record",
       [&] {
         auto r = l.Reserve(media[0], Ctx(now));
         ASSERT_TRUE(r);
         l.ApplyOutcome(*r, PlaybackOutcome::Completed, now, 3);
       }},
      {"an open reservation", [&] { ASSERT_TRUE(l.Reserve(media[3], Ctx(now))); }},
      {"a record inserted first", [&] { l.Records.insert(l.Records.begin(), QuotaRecord{today, "c", 2, Time()}); }},
      {"a record given to another media", [&] { l.Records[1].MediaID = "c"; }},
      {"a record moved to another day", [&] { l.Records[0].BusinessDate = yesterday; }},
      {"the records replaced by as many others",
       [&] {
         l.Records = {QuotaRecord{today, "b", 1, Time()}, QuotaRecord{today, "a", 2, Time()},
                      QuotaRecord{yesterday, "c", 1, Time()}};
       }},
      {"a record removed", [&] { l.Records.erase(l.Records.begin() + 1); }},
      {"the next day",
       [&] {
         now = At(z, 2024, 5, 2, 10);
         l.Active = List<QuotaReservation>::Emptied();
         l.Records.push_back(QuotaRecord{tomorrow, "a", 1, At(z, 2024, 5, 2, 9)});
       }},
      {"the same day's record counted again", [&] { l.Records.back().Completed = 3; }},
  };
  for (const Step& step : steps) {
    step.change();
    check(l, index, media, step.what);
  }
  QuotaLedger other;
  other.Records.push_back(QuotaRecord{tomorrow, "c", 3, Time()});
  check(other, index, media, "another ledger over the same programme");
  std::vector<MediaSchedule> changed = {Quota("c", 1), Quota("a", 5), Media("m", "music"), Quota("b", 3)};
  ProgrammeIndex next(changed);
  check(l, next, changed, "another programme");
  check(other, next, changed, "another programme, another ledger");
}

TEST(Quota, Ranking) {
  auto cand = [](std::string id, QuotaMode mode, int64_t debt, int64_t remaining, int64_t prio, bool eligible = true) {
    MediaSchedule m = Media(std::move(id), "spot");
    m.Priority = prio;
    QuotaStatus st;
    st.Mode = mode;
    st.Debt = debt;
    st.Remaining = remaining;
    st.EligibleNow = eligible;
    return quotaCand{m, st};
  };
  std::vector<std::string> order;
  for (const auto& c : RankQuota({
           cand("daily", QuotaDaily, 5, 5, 1),
           cand("9", QuotaDistributed, 1, 2, 1),
           cand("10", QuotaDistributed, 1, 2, 1),
           cand("prio", QuotaDistributed, 1, 2, 4),
           cand("more", QuotaDistributed, 1, 3, 1),
           cand("ineligible", QuotaDistributed, 9, 9, 9, false),
           cand("free", QuotaNone, 0, 0, 9, false),
       })) {
    order.push_back(c.media.ID);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"more", "prio", "10", "9", "daily", "free"}));
}


// The remembered windows must never answer for another media, another now
// or another commercial window: calls interleaved over Sao Paulo's clock
// changes, two windows and media that differ in one field each agree with the
// window worked out afresh.
TEST(Quota, RememberedWindowsAgreeWithFreshOnes) {
  auto z = testutil::SaoPaulo();
  std::vector<MediaSchedule> media = {Quota("1", 2), Quota("1", 2, "08:00", "12:00"), Quota("1", 2, "08:00", "12:01"),
                                      Quota("2", 2, "22:00", "02:00"), Quota("3", 2, "00:00", "23:59:59")};
  MediaSchedule dated = Quota("4", 2, "06:00", "23:00");
  dated.AllowDateStart = "2018-11-04";
  media.push_back(dated);
  MediaSchedule weekdays = dated;
  weekdays.DaysOfWeek = {1, 2};
  media.push_back(weekdays);
  CommercialWindow other{true, clock(23, 0, 0), clock(1, 30, 0)};
  struct Day {
    int y, m, d;
  } days[] = {{2018, 11, 3}, {2018, 11, 4}, {2019, 2, 16}, {2019, 2, 17}, {2024, 5, 1}};
  for (const auto& day : days) {
    for (int minute = 0; minute < 24 * 60; minute += 37) {
      Time now = At(z, day.y, day.m, day.d, minute / 60, minute % 60, 30);
      for (const CommercialWindow& w : {DefaultCommercialWindow(), other, CommercialWindow{}}) {
        for (const MediaSchedule& m : media) {
          auto got = resolveEffectiveWindow(m, Ctx(now, true, w));
          auto want = computeEffectiveWindow(m, Ctx(now, true, w));
          ASSERT_EQ(got.has_value(), want.has_value()) << Stamp(now) << " " << m.AllowTimeStart;
          if (!got) continue;
          ASSERT_EQ(Stamp(got->start), Stamp(want->start)) << Stamp(now) << " " << m.AllowTimeStart;
          ASSERT_EQ(Stamp(got->end), Stamp(want->end)) << Stamp(now) << " " << m.AllowTimeStart;
          ASSERT_EQ(Stamp(got->businessDate), Stamp(want->businessDate)) << Stamp(now);
        }
      }
    }
  }
}

// Statuses reads the ledger by media; it must give what Status gives for
// each media: records of other days and other media, several records of one
// media and day (the last counts), open reservations, a repeated ID.
TEST(Quota, StatusesAgreeWithStatusOfEachMedia) {
  auto z = testutil::SaoPaulo();
  std::vector<MediaSchedule> media = {Quota("1", 3), Quota("2", 4, "08:00", "18:00"), Quota("3", 2, "22:00", "02:00"),
                                      Media("4", "music"), Quota("5", 0), Quota("1", 9, "09:00", "10:00")};
  for (const auto& day : {std::array{2018, 11, 3}, std::array{2018, 11, 4}, std::array{2019, 2, 16}}) {
    Time date = At(z, day[0], day[1], day[2]);
    QuotaLedger l;
    l.Records.push_back(QuotaRecord{date, "1", 1, At(z, day[0], day[1], day[2], 9, 0)});
    l.Records.push_back(QuotaRecord{addDays(date, -1), "2", 2, At(z, day[0], day[1], day[2] - 1, 9, 0)});
    l.Records.push_back(QuotaRecord{date, "2", 1, At(z, day[0], day[1], day[2], 9, 10)});
    l.Records.push_back(QuotaRecord{date, "2", 3, At(z, day[0], day[1], day[2], 11, 10)});
    l.Records.push_back(QuotaRecord{addDays(date, -1), "3", 1, At(z, day[0], day[1], day[2] - 1, 23, 0)});
    l.Active.push_back(QuotaReservation{7, "3", addDays(date, -1)});
    l.Active.push_back(QuotaReservation{8, "1", date});
    l.Active.push_back(QuotaReservation{9, "1", date});
    for (int hour : {0, 1, 8, 12, 17, 23}) {
      EligibilityContext ctx = Ctx(At(z, day[0], day[1], day[2], hour, 30));
      QuotaLedger fast = l, plain = l;
      QuotaStatuses all = fast.Statuses(media, ctx);
      ASSERT_EQ(all.size(), 5u);
      for (size_t i = 0; i + 1 < media.size(); ++i) {
        EXPECT_EQ(all.at(media[i].ID), plain.Status(media[i], ctx)) << media[i].ID << " " << Stamp(ctx.DateTime);
      }
      EXPECT_EQ(fast, plain);
    }
  }
}


// A decision reads the statuses of media with required plays only; for
// those they must be the full table's, also when the same ID comes first
// without required plays.
TEST(Quota, QuotaMediaStatusesAreTheFullTablesForQuotaMedia) {
  auto z = testutil::SaoPaulo();
  std::vector<MediaSchedule> media = {Quota("1", 3), Media("4", "music"), Quota("6", 0), Quota("6", 3),
                                      Quota("2", 4, "08:00", "18:00"), Quota("1", 9, "09:00", "10:00")};
  QuotaLedger l;
  l.Records.push_back(QuotaRecord{At(z, 2024, 5, 1), "1", 1, At(z, 2024, 5, 1, 9, 0)});
  EligibilityContext ctx = Ctx(At(z, 2024, 5, 1, 12, 30));
  QuotaStatuses all = l.Statuses(media, ctx);
  QuotaStatuses some = l.QuotaMediaStatuses(media, ctx);
  EXPECT_EQ(some.size(), 3u);
  for (const auto& [id, st] : some) EXPECT_EQ(st, all.at(id)) << id;
  EXPECT_EQ(some.at("6").Mode, QuotaNone);
  EXPECT_FALSE(some.contains("4"));
}

}  // namespace
}  // namespace core
