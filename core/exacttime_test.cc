#include "core/exacttime.h"

#include <gtest/gtest.h>

#include "core/random.h"

#include "core/testutil_test.h"

namespace core {
namespace {

using testutil::At;
using testutil::Ctx;
using testutil::Media;

std::string Stamp(const Time& t) { return radio::FormatRFC3339(t); }

MediaSchedule Event(std::string id, std::string start, std::string instance = "") {
  MediaSchedule m = Media(std::move(id), "event");
  m.EventStartTime = std::move(start);
  m.EventInstanceID = std::move(instance);
  return m;
}

TEST(ExactTime, WhichMediaAreExact) {
  struct Case {
    MediaSchedule media;
    bool exact;
  };
  MediaSchedule badEvent = Event("1", "18h");
  for (const auto& [m, want] : std::vector<Case>{
           {Media("1", "spot", "10:00:00", "10:00:59"), true},
           {Media("1", "spot", "10:00:00", "10:01:01"), false},
           {Media("1", "Comercial", "23:59:30", "00:00:20"), true},
           {Media("1", "audioads", "10:00", "10:00"), true},
           {Media("1", "spot", "10:00", ""), false},
           {Media("1", "spot", "10:00", "bad"), false},
           {Media("1", "music", "10:00", "10:00"), false},
           {Event("1", "18:00"), true},
           {Event("1", ""), false},
           {badEvent, false},
       }) {
    EXPECT_EQ(IsExactTime(m), want) << m.Kind << " " << m.AllowTimeStart << "-" << m.AllowTimeEnd << m.EventStartTime;
  }
}

TEST(ExactTime, SpotOccurrence) {
  auto z = testutil::Minus3();
  auto o = OccurrenceOn(At(z, 2024, 5, 1), Media("77", "spot", "10:00:00", "10:00:59"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Type, ExactSpot);
  EXPECT_EQ(Stamp(o->ScheduledAt), "2024-05-01T10:00:00-03:00");
  EXPECT_EQ(Stamp(o->WindowStart), "2024-05-01T09:58:00-03:00");
  EXPECT_EQ(Stamp(o->WindowEnd), "2024-05-01T10:02:59-03:00");
  EXPECT_EQ(o->Key.Stable, "scheduled|EXACT_SPOT|2024-05-01T10:00:00-03:00|77");

  auto utc = OccurrenceOn(At(radio::Zone::UTC(), 2024, 5, 1), Media("77", "spot", "10:00:00", "10:00:59"));
  EXPECT_EQ(utc->Key.Stable, "scheduled|EXACT_SPOT|2024-05-01T10:00:00Z|77");

  auto wrap = OccurrenceOn(At(z, 2024, 5, 1), Media("8", "spot", "23:59:30", "00:00:20"));
  ASSERT_TRUE(wrap);
  EXPECT_EQ(Stamp(wrap->WindowEnd), "2024-05-02T00:02:20-03:00");

  auto equal = OccurrenceOn(At(z, 2024, 5, 1), Media("9", "spot", "12:00", "12:00"));
  EXPECT_EQ(Stamp(equal->WindowStart), "2024-05-01T11:58:00-03:00");
  EXPECT_EQ(Stamp(equal->WindowEnd), "2024-05-01T12:02:00-03:00");

  MediaSchedule weekdays = Media("9", "spot", "12:00", "12:00");
  weekdays.DaysOfWeek = {1};  // 1 May 2024 is a Wednesday
  EXPECT_FALSE(OccurrenceOn(At(z, 2024, 5, 1), weekdays));
}

TEST(ExactTime, EventKeysAndWindow) {
  auto z = testutil::Minus3();
  MediaSchedule e = Event("5", "18:00", " \tabc");
  EXPECT_EQ(OccurrenceOn(At(z, 2024, 5, 1), e)->Key.Stable, "event|2024-05-01|abc");
  EXPECT_EQ(OccurrenceOn(At(z, 2024, 5, 1), Event("5", "18:00", " \t "))->Key.Stable, "event-media|2024-05-01|5");
  EXPECT_EQ(OccurrenceOn(At(z, 2024, 5, 1), Event("5", "18:00"))->Key.Stable, "event-media|2024-05-01|5");

  EXPECT_FALSE(OccurrenceAt(At(z, 2024, 5, 1, 17, 59, 59), e));
  EXPECT_TRUE(OccurrenceAt(At(z, 2024, 5, 1, 18, 0, 0), e));
  EXPECT_TRUE(OccurrenceAt(At(z, 2024, 5, 1, 18, 1, 0), e));
  EXPECT_FALSE(OccurrenceAt(At(z, 2024, 5, 1, 18, 1, 1), e));
}

TEST(ExactTime, OccurrencesAcrossMidnight) {
  auto z = testutil::SaoPaulo();
  // Found as yesterday's occurrence, keyed with yesterday's date and clock.
  auto late = OccurrenceAt(At(z, 2024, 5, 2, 0, 1, 0), Media("3", "spot", "23:59:30", "23:59:50"));
  ASSERT_TRUE(late);
  EXPECT_EQ(Stamp(late->WindowStart), "2024-05-01T23:57:30-03:00");
  EXPECT_EQ(Stamp(late->WindowEnd), "2024-05-02T00:01:50-03:00");
  EXPECT_EQ(late->Key.Stable, "scheduled|EXACT_SPOT|2024-05-01T23:59:30-03:00|3");

  // Today's occurrence whose window opened yesterday.
  auto early = OccurrenceAt(At(z, 2024, 5, 2, 0, 0, 30), Media("4", "spot", "00:00:00", "00:00:00"));
  ASSERT_TRUE(early);
  EXPECT_EQ(Stamp(early->WindowStart), "2024-05-01T23:58:00-03:00");
  EXPECT_EQ(Stamp(early->WindowEnd), "2024-05-02T00:02:00-03:00");
  // ... and tomorrow's, seen before midnight.
  auto ahead = OccurrenceAt(At(z, 2024, 5, 1, 23, 59, 0), Media("4", "spot", "00:00:00", "00:00:00"));
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->Key.Stable, "scheduled|EXACT_SPOT|2024-05-02T00:00:00-03:00|4");

  // Date limits apply to the day of the occurrence, not to now's day.
  MediaSchedule lastDay = Media("4", "spot", "00:00:00", "00:00:00");
  lastDay.AllowDateEnd = "2024-05-01";
  EXPECT_FALSE(OccurrenceAt(At(z, 2024, 5, 1, 23, 59, 0), lastDay));
}

TEST(ExactTime, DaylightSavingGap) {
  auto sp = testutil::SaoPaulo();
  // 4 November 2018 had no midnight in Sao Paulo: a spot at 00:00 moves to
  // 01:00 (-02:00), and its key says so.
  MediaSchedule m = Media("6", "spot", "00:00", "00:00");
  auto o = OccurrenceAt(At(sp, 2018, 11, 4, 1, 1, 0), m);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Key.Stable, "scheduled|EXACT_SPOT|2018-11-04T01:00:00-02:00|6");
  EXPECT_EQ(Stamp(o->WindowStart), "2018-11-03T23:58:00-03:00");
  MediaSchedule ev = Event("7", "00:30");
  EXPECT_FALSE(OccurrenceAt(At(sp, 2018, 11, 4, 1, 0, 0), ev));
  EXPECT_EQ(OccurrenceAt(At(sp, 2018, 11, 4, 1, 30, 30), ev)->Key.Stable, "event-media|2018-11-04|7");
}

TEST(ExactTime, DueOrdering) {
  auto z = testutil::Minus3();
  Time now = At(z, 2024, 5, 1, 12, 0, 10);
  auto spot = [](std::string id, bool interrupt, int64_t prio, std::string start) {
    MediaSchedule m = Media(std::move(id), "spot", start, start);
    m.InterruptMusic = interrupt;
    m.Priority = prio;
    return m;
  };
  auto event = [](std::string id, bool interrupt, int64_t prio, std::string start) {
    MediaSchedule m = Event(std::move(id), std::move(start));
    m.InterruptMusic = interrupt;
    m.Priority = prio;
    return m;
  };
  std::vector<MediaSchedule> media = {
      spot("s1", true, 9, "12:00"),     event("e-low", false, 1, "12:00"), event("e-hi", false, 5, "12:00"),
      spot("s2", false, 9, "12:00"),    spot("10", true, 9, "11:59:50"),   spot("9", true, 9, "11:59:50"),
      Media("m", "music"),
  };
  ExecutionLedger ledger;
  std::vector<std::string> order;
  for (const auto& o : DueOccurrences(media, ledger, Ctx(now))) order.push_back(o.Media.ID);
  // Events first (priority decides between them), then interrupting spots
  // by scheduled time and key (the id 10 before 9 as text), then the rest.
  EXPECT_EQ(order, (std::vector<std::string>{"e-hi", "e-low", "10", "9", "s1", "s2"}));

  auto first = DueOccurrences(media, ledger, Ctx(now)).front();
  ledger.Record(first, PlaybackOutcome::Completed);
  EXPECT_EQ(DueOccurrences(media, ledger, Ctx(now)).front().Media.ID, "e-low");
  // An untrusted clock keeps media that need it off the list.
  media[1].NeedCorrectDatetime = true;
  EXPECT_EQ(DueOccurrences(media, ledger, Ctx(now, false)).front().Media.ID, "10");
}

TEST(ExactTime, LedgerRecordAndPrune) {
  auto z = testutil::Minus3();
  MediaSchedule quotaSpot = Media("1", "spot", "10:00", "10:00");
  quotaSpot.RequiredPlays = 2;
  auto o = *OccurrenceOn(At(z, 2024, 5, 1), quotaSpot);

  ExecutionLedger l;
  EXPECT_EQ(l.Record(o, PlaybackOutcome::Completed), 1);
  EXPECT_EQ(l.Record(o, PlaybackOutcome::Completed), 0);
  EXPECT_EQ(l.Consumed.size(), 1u);
  EXPECT_TRUE(l.IsConsumed(o.Key));

  struct Case {
    MediaSchedule media;
    PlaybackOutcome outcome;
    int64_t credit;
  };
  MediaSchedule free = Media("2", "spot", "10:00", "10:00");
  MediaSchedule ev = Event("3", "10:00");
  ev.RequiredPlays = 2;
  for (const Case& c : std::vector<Case>{{quotaSpot, PlaybackOutcome::Failed, 0},
                                         {free, PlaybackOutcome::Completed, 0},
                                         {ev, PlaybackOutcome::Completed, 0}}) {
    ExecutionLedger fresh;
    EXPECT_EQ(fresh.Record(*OccurrenceOn(At(z, 2024, 5, 1), c.media), c.outcome), c.credit) << c.media.ID;
  }

  ExecutionLedger p;
  for (auto [d, h, mi] : std::vector<std::tuple<int, int, int>>{{1, 23, 59}, {2, 0, 0}, {9, 8, 0}}) {
    MediaSchedule m = Media(std::to_string(d), "spot", "10:00", "10:00");
    auto occ = *OccurrenceOn(At(z, 2024, 5, d), m);
    occ.ScheduledAt = At(z, 2024, 5, d, h, mi);
    p.Record(occ, PlaybackOutcome::Completed);
  }
  p.Prune(At(z, 2024, 5, 8, 12, 0), 7);
  ASSERT_EQ(p.Consumed.size(), 2u);
  EXPECT_EQ(p.Consumed[0].MediaID, "2");
  EXPECT_EQ(p.Consumed[1].MediaID, "9");  // dated after today: kept
  p.Prune(At(z, 2024, 6, 30), 7);
  EXPECT_TRUE(p.Consumed.empty());
  EXPECT_FALSE(p.Consumed.IsNil());  // emptied, not never filled
}

TEST(ExactTime, Preemption) {
  auto z = testutil::Minus3();
  Time now = At(z, 2024, 5, 1, 12, 0, 10);
  MediaSchedule spotQuiet = Media("s", "spot", "12:00", "12:00");
  MediaSchedule spotLoud = spotQuiet;
  spotLoud.ID = "S";
  spotLoud.InterruptMusic = true;
  auto ev = [](std::string id, int64_t prio, std::string start) {
    MediaSchedule m = Event(std::move(id), std::move(start));
    m.InterruptMusic = true;
    m.Priority = prio;
    return m;
  };
  ExecutionLedger ledger;
  auto decide = [&](std::optional<ExactTimeOccurrence> active, std::vector<MediaSchedule> media, bool music) {
    auto [yes, occ] = DecidePreemption(active, media, ledger, music, Ctx(now));
    return yes ? occ->Media.ID : std::string("-");
  };

  EXPECT_EQ(decide(std::nullopt, {spotQuiet}, true), "-");
  EXPECT_EQ(decide(std::nullopt, {spotLoud}, true), "S");
  EXPECT_EQ(decide(std::nullopt, {spotLoud}, false), "-");
  EXPECT_EQ(decide(std::nullopt, {spotLoud, ev("e", 2, "12:00")}, false), "e");

  auto playing = OccurrenceAt(now, ev("e3", 3, "12:00"));
  EXPECT_EQ(decide(playing, {ev("e3", 3, "12:00")}, false), "-");  // never itself
  EXPECT_EQ(decide(playing, {ev("e3", 3, "12:00"), ev("e5", 5, "12:00")}, false), "e5");
  EXPECT_EQ(decide(playing, {ev("e3", 3, "12:00"), ev("later", 3, "12:00:05")}, false), "-");
  // A playing exact spot is not music: only events cut into it.
  auto spotPlaying = OccurrenceAt(now, spotLoud);
  MediaSchedule other = Media("x", "spot", "12:00:05", "12:00:05");
  other.InterruptMusic = true;
  EXPECT_EQ(decide(spotPlaying, {spotLoud, other}, false), "-");
  EXPECT_EQ(decide(spotPlaying, {spotLoud, other, ev("e", 1, "12:00")}, false), "e");
}


// The table kept between checks must find exactly what a scan of the whole
// list finds: across midnight, at window edges and on the days the clocks
// change.
TEST(ExactTime, TableFindsWhatTheListFinds) {
  const char* clocks[] = {"00:00", "00:01", "23:59:30", "23:58", "10:00", "10:00:30", "10:01", "02:30", "01:59"};
  std::vector<MediaSchedule> media;
  SplitMix64 rng(11);
  for (int i = 0; i < 120; ++i) {
    std::string id = std::to_string(i);
    if (i % 3 == 0) {
      MediaSchedule m = Event(id, clocks[rng.Below(std::size(clocks))], i % 6 == 0 ? "shared" : "");
      m.Priority = static_cast<int64_t>(rng.Below(3));
      media.push_back(m);
    } else {
      std::string start = clocks[rng.Below(std::size(clocks))];
      std::string end = rng.Below(2) == 0 ? start : clocks[rng.Below(std::size(clocks))];
      MediaSchedule m = Media(id, i % 3 == 1 ? "spot" : "audioads", start, end);
      m.InterruptMusic = rng.Below(2) == 0;
      media.push_back(m);
    }
    if (i % 10 == 0) media.push_back(Media(id + "m", "music"));
  }
  ExactTimeTable table(media);
  ExecutionLedger ledger;
  struct Day {
    const char* zone;
    int y, m, d;
  } days[] = {{"America/Sao_Paulo", 2018, 11, 4}, {"America/Sao_Paulo", 2019, 2, 16},
              {"America/New_York", 2024, 3, 10},  {"Europe/London", 2024, 10, 27},
              {"UTC", 2024, 5, 1},                {"Australia/Lord_Howe", 2024, 4, 7}};
  for (const auto& day : days) {
    radio::Zone z = radio::LoadZone(day.zone).value();
    for (int i = 0; i < 400; ++i) {
      int h = static_cast<int>(rng.Below(24)), mi = static_cast<int>(rng.Below(60));
      int s = static_cast<int>(rng.Below(60));
      if (rng.Below(3) == 0) {  // near the listed clocks and midnight
        h = rng.Below(2) == 0 ? 0 : 23;
        mi = rng.Below(2) == 0 ? static_cast<int>(rng.Below(3)) : 57 + static_cast<int>(rng.Below(3));
      }
      Time now = Time::Date(day.y, day.m, day.d, h, mi, s, 0, z);
      auto want = DueOccurrences(media, ledger, Ctx(now));
      ASSERT_EQ(DueOccurrences(table, ledger, Ctx(now)), want) << day.zone << " " << Stamp(now);
      // Consume the first so that later instants see a ledger with entries.
      if (!want.empty() && rng.Below(2) == 0) ledger.Record(want.front(), PlaybackOutcome::Completed);
    }
  }
  EXPECT_FALSE(ledger.Consumed.empty());
}

// Windows end on whole seconds: a fraction past the end is outside.
TEST(ExactTime, TableAndListAgreeAtFractionsOfASecond) {
  auto z = testutil::SaoPaulo();
  std::vector<MediaSchedule> media = {Media("1", "spot", "10:00:00", "10:00:30"), Event("2", "12:00")};
  ExactTimeTable table(media);
  ExecutionLedger ledger;
  struct Case {
    int h, m, s, ns;
    size_t due;
  } cases[] = {{9, 57, 59, 500'000'000, 0}, {9, 58, 0, 0, 1},  {10, 2, 30, 0, 1},  {10, 2, 30, 1, 0},
               {11, 59, 59, 999'999'999, 0}, {12, 1, 0, 0, 1}, {12, 1, 0, 250'000'000, 0}};
  for (const Case& c : cases) {
    Time now = At(z, 2024, 5, 1, c.h, c.m, c.s, c.ns);
    auto want = DueOccurrences(media, ledger, Ctx(now));
    EXPECT_EQ(want.size(), c.due) << Stamp(now);
    EXPECT_EQ(DueOccurrences(table, ledger, Ctx(now)), want) << Stamp(now);
  }
}

// A table kept across days remembers each day's occurrences: walked over
// midnight, days with and without a change of the zone's offset, date and
// weekday limits and a ledger that fills, it answers as the list does.
TEST(ExactTime, AKeptTableFollowsTheDays) {
  auto z = testutil::SaoPaulo();
  MediaSchedule midnight = Media("m", "spot", "23:59:30", "00:00:10");
  MediaSchedule weekdays = Media("w", "spot", "00:01", "00:01");
  weekdays.DaysOfWeek = {0, 1};  // Sundays and Mondays
  MediaSchedule once = Event("o", "00:00");
  once.AllowDateStart = once.AllowDateEnd = "2018-11-04";
  std::vector<MediaSchedule> media = {midnight, weekdays, once, Event("e", "00:02")};
  ExactTimeTable table(media);
  ExecutionLedger ledger;
  // 2018-11-04 started daylight saving time at midnight in São Paulo.
  for (int day = 1; day <= 6; ++day) {
    Time from = At(z, 2018, 11, day, 23, 57);
    for (Time now = from; now < from.Add(std::chrono::minutes(8)); now = now.Add(std::chrono::seconds(5))) {
      EligibilityContext ctx = Ctx(now, true, CommercialWindow{});  // spots all night
      auto want = DueOccurrences(media, ledger, ctx);
      ASSERT_EQ(DueOccurrences(table, ledger, ctx), want) << Stamp(now);
      if (!want.empty() && now.Add(std::chrono::seconds(15)).After(want.front().WindowEnd)) {
        ledger.Record(want.front(), PlaybackOutcome::Completed);
      }
    }
  }
  EXPECT_GE(ledger.Consumed.size(), 6u);
}

// The ledger answers from a key index; it must follow every way the list
// changes: records, prunes, copies that go their own way and direct edits.
TEST(ExactTime, LedgerIndexFollowsTheList) {
  auto z = testutil::Minus3();
  auto occ = [&](std::string id, int day) {
    return *OccurrenceOn(At(z, 2024, 5, day), Media(std::move(id), "spot", "10:00", "10:00"));
  };
  ExecutionLedger a;
  a.Record(occ("1", 1), PlaybackOutcome::Completed);
  ASSERT_TRUE(a.IsConsumed(occ("1", 1).Key));
  ExecutionLedger b = a;
  b.Record(occ("2", 2), PlaybackOutcome::Completed);
  EXPECT_FALSE(a.IsConsumed(occ("2", 2).Key));
  EXPECT_TRUE(b.IsConsumed(occ("2", 2).Key));
  a.Record(occ("3", 3), PlaybackOutcome::Failed);
  EXPECT_FALSE(b.IsConsumed(occ("3", 3).Key));

  // Edits of the list itself, of the same length too.
  a.Consumed = {ConsumedOccurrence{occ("4", 4).Key, "4", occ("4", 4).ScheduledAt, PlaybackOutcome::Completed},
                ConsumedOccurrence{occ("5", 5).Key, "5", occ("5", 5).ScheduledAt, PlaybackOutcome::Completed}};
  EXPECT_FALSE(a.IsConsumed(occ("1", 1).Key));
  EXPECT_TRUE(a.IsConsumed(occ("5", 5).Key));
  a.Consumed.pop_back();
  EXPECT_FALSE(a.IsConsumed(occ("5", 5).Key));

  // A prune on the same day still drops an old entry added since the last one.
  ExecutionLedger p;
  p.Record(occ("7", 7), PlaybackOutcome::Completed);
  p.Prune(At(z, 2024, 5, 8, 9), 7);
  p.Prune(At(z, 2024, 5, 8, 10), 7);
  p.Consumed.push_back(ConsumedOccurrence{occ("1", 1).Key, "1", occ("1", 1).ScheduledAt, PlaybackOutcome::Completed});
  p.Prune(At(z, 2024, 5, 8, 11), 7);
  ASSERT_EQ(p.Consumed.size(), 1u);
  EXPECT_EQ(p.Consumed[0].MediaID, "7");
  EXPECT_FALSE(p.IsConsumed(occ("1", 1).Key));
  // The next day moves the cut-off.
  p.Prune(At(z, 2024, 5, 14, 0), 7);
  EXPECT_TRUE(p.Consumed.empty());
}

}  // namespace
}  // namespace core
