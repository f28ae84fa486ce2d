#include "core/engine.h"

#include <gtest/gtest.h>

#include <map>

#include "core/document.h"
#include "core/family.h"
#include "core/player_test.h"
#include "core/pacing.h"
#include "core/timeutil.h"

namespace core {
namespace {

using fixture::At;
using fixture::Music;
using fixture::Player;
using fixture::Spot;
using std::chrono::minutes;
using std::chrono::seconds;

MediaSchedule ExactSpot(std::string id, std::string clockText, int64_t required = 0) {
  MediaSchedule m = Spot(std::move(id), "Hora Certa.mp3", {}, required);
  m.AllowTimeStart = m.AllowTimeEnd = std::move(clockText);
  return m;
}

MediaSchedule Event(std::string id, std::string start, int64_t priority, bool interrupt = true) {
  MediaSchedule m;
  m.ID = std::move(id);
  m.Kind = "event";
  m.Filename = "evento" + m.ID + ".mp3";
  m.EventStartTime = std::move(start);
  m.Priority = priority;
  m.InterruptMusic = interrupt;
  return m;
}

TEST(Engine, FirstDecisionOnAnEmptyState) {
  Player p;
  p.programme = {Music("1"), Music("2")};
  auto d = p.Advance(At(2024, 5, 1, 12));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Source, SelectionSource::MusicTemplate);
  EXPECT_EQ(d->Reservation.ID, 1);
  EXPECT_EQ(p.state.Playback.NextReservationID, 2);
  EXPECT_EQ(p.state.Playback.Active, d->Reservation);
  // One item at a time, in either phase.
  EXPECT_FALSE(p.Advance(At(2024, 5, 1, 12)));
  p.Confirm(*d);
  EXPECT_FALSE(p.Advance(At(2024, 5, 1, 12)));
  // A music item adopts its values at its start, once.
  EXPECT_EQ(p.state.Playback.Cadence.SlotIndex, 1);
  EXPECT_EQ(p.state.Playback.ConfirmedStarts, 1);
  p.Confirm(*d);
  EXPECT_EQ(p.state.Playback.ConfirmedStarts, 1);
}

TEST(Engine, ExactSpotCountsOnceAsAQuotaPlay) {
  Player p;
  p.programme = {Music("1"), Music("2"), ExactSpot("50", "10:00:00", 2)};
  auto before = p.PlayOne(At(2024, 5, 1, 9, 50), minutes(3));
  ASSERT_TRUE(before);
  RotationState rotation = p.state.Playback;

  auto d = p.Advance(At(2024, 5, 1, 9, 59));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Source, SelectionSource::ExactTime);
  EXPECT_EQ(d->Media.ID, "50");
  p.Confirm(*d);
  p.Finish(*d, At(2024, 5, 1, 10, 0, 30));
  EXPECT_EQ(p.state.Playback.ExactLedger.Consumed.size(), 1u);
  EXPECT_EQ(p.Completed("50"), 1);
  EXPECT_EQ(p.Record("50")->BusinessDate, At(2024, 5, 1));
  EXPECT_TRUE(p.state.PendingExactCredits.empty());
  // The rotation is untouched by an exact-time item.
  EXPECT_EQ(p.state.Playback.Cadence, rotation.Cadence);
  EXPECT_EQ(p.state.Playback.Burn, rotation.Burn);
  EXPECT_EQ(p.state.Playback.NextTemplate, rotation.NextTemplate);

  CoreState after = p.state;
  p.Finish(*d, At(2024, 5, 1, 10, 1));
  EXPECT_EQ(p.state, after);
  auto next = p.Advance(At(2024, 5, 1, 10, 1));
  ASSERT_TRUE(next);
  EXPECT_NE(next->Source, SelectionSource::ExactTime);
}

TEST(Engine, FailedExactItemIsConsumedWithoutCredit) {
  Player p;
  p.programme = {Music("1"), ExactSpot("50", "10:00:00", 2)};
  auto d = p.Advance(At(2024, 5, 1, 10));
  ASSERT_TRUE(d);
  p.Confirm(*d);
  p.Finish(*d, At(2024, 5, 1, 10, 0, 10), PlaybackOutcome::Failed);
  ASSERT_EQ(p.state.Playback.ExactLedger.Consumed.size(), 1u);
  EXPECT_EQ(p.state.Playback.ExactLedger.Consumed[0].Outcome, PlaybackOutcome::Failed);
  EXPECT_EQ(p.Completed("50"), 0);
  // Failing before the start consumes it too.
  Player q;
  q.programme = p.programme;
  auto e = q.Advance(At(2024, 5, 1, 10));
  q.FailStart(*e, At(2024, 5, 1, 10));
  EXPECT_EQ(q.state.Playback.ExactLedger.Consumed.size(), 1u);
  auto again = q.Advance(At(2024, 5, 1, 10, 0, 5));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Source, SelectionSource::MusicTemplate);
}

// A morning of music and free commercials: the paced choice never repeats a
// free commercial, nor a theme, within 20 minutes, and fills a commercial
// slot with music when nothing may play.
TEST(Engine, PacedFreeCommercialsKeepTheirGaps) {
  Player p;
  p.programme = {Music("1"), Music("2"), Music("3"), Music("4"),
                 Spot("20", "Unidade A - Carnes Frescas.mp3", {"a"}),
                 Spot("21", "Unidade B - Carnes Frescas Hoje.mp3", {"b"}),
                 Spot("22", "Frios.mp3", {"c"}), Spot("23", "Padaria.mp3", {"d"})};
  std::map<std::string, Time> last;
  std::map<std::string, Time> lastTheme;
  int musicOnCommercialSlot = 0;
  Time now = At(2024, 5, 1, 9);
  while (now < At(2024, 5, 1, 13)) {
    bool commercialSlot = p.cadence.Slots[p.state.Playback.Cadence.SlotIndex] == SlotCommercial;
    auto d = p.Advance(now);
    ASSERT_TRUE(d);
    if (d->Source == SelectionSource::CommercialCycle) {
      const std::string& id = d->Media.ID;
      if (last.contains(id)) {
        EXPECT_GE(now.Sub(last[id]), minutes(20)) << id;
      }
      std::string theme = id == "20" || id == "21" ? "carnes" : id;
      if (lastTheme.contains(theme)) {
        EXPECT_GE(now.Sub(lastTheme[theme]), minutes(20)) << id;
      }
      last[id] = now;
      lastTheme[theme] = now;
    } else if (commercialSlot) {
      ++musicOnCommercialSlot;
    }
    radio::Duration len = IsMusic(d->Media.Kind) ? minutes(3) : seconds(30);
    p.Confirm(*d);
    now = now.Add(len);
    p.Finish(*d, now);
  }
  EXPECT_EQ(last.size(), 4u);
  EXPECT_GT(musicOnCommercialSlot, 0);
}

// A whole day with a daily and a distributed quota commercial among free
// ones: each gets its plays, the distributed one once in each of its slots
// and only after its daily release point.
TEST(Engine, DailyAndDistributedQuotasDeliverTheirPlays) {
  Player p;
  MediaSchedule dist = Spot("123", "Banco.mp3", {"banco"}, 4);
  dist.AllowTimeStart = "08:00";
  dist.AllowTimeEnd = "18:00";
  p.programme = {Music("1"), Music("2"), Music("3"), Spot("30", "Carnes.mp3", {"a"}), Spot("31", "Frios.mp3", {"b"}),
                 Spot("40", "Farmacia.mp3", {"c"}, 6), dist};
  std::vector<Time> distPlays;
  Time now = At(2024, 5, 1, 6);
  while (now < At(2024, 5, 1, 23)) {
    auto d = p.Advance(now);
    ASSERT_TRUE(d);
    radio::Duration len = IsMusic(d->Media.Kind) ? minutes(3) : seconds(30);
    if (d->Reservation.CommercialReason && IsQuota(*d->Reservation.CommercialReason)) {
      EXPECT_TRUE(d->Reservation.Quota.has_value()) << d->Media.ID;
      EXPECT_EQ(d->Reservation.QuotaRequired, d->Media.RequiredPlays);
      EXPECT_EQ(p.state.Quota.Active.size(), 1u);
    }
    if (d->Media.ID == "123") distPlays.push_back(now);
    p.Confirm(*d);
    now = now.Add(len);
    p.Finish(*d, now);
    EXPECT_TRUE(p.state.Quota.Active.empty());
  }
  EXPECT_EQ(p.Completed("40"), 6);
  EXPECT_EQ(p.Completed("123"), 4);
  // Slots of 150 minutes from 08:00; id 123 on 2024-05-01 is released 105
  // minutes into each.
  ASSERT_EQ(distPlays.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    Time slotStart = At(2024, 5, 1, 8).Add(minutes(150 * i));
    EXPECT_GE(distPlays[i], slotStart.Add(minutes(105))) << i;
    EXPECT_LT(distPlays[i], slotStart.Add(minutes(150))) << i;
  }
}

TEST(Engine, CadenceExpansionPlacesOneQuotaPerLap) {
  Player p;
  p.programme = {Music("1"), Music("2"), Spot("40", "Farmacia.mp3", {}, 30), Spot("30", "Carnes.mp3")};
  p.state.Playback.Cadence = {1, 0};
  p.state.Playback.CadencePattern = p.cadence.Pattern();
  auto d = p.Advance(At(2024, 5, 1, 12));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Source, SelectionSource::CommercialCycle);
  EXPECT_EQ(d->Media.ID, "40");
  EXPECT_EQ(d->Reservation.CadenceAfter, (CadenceState{2, 1}));
  p.Confirm(*d);
  p.Finish(*d, At(2024, 5, 1, 12, 0, 30));
  EXPECT_EQ(p.state.Playback.Cadence, (CadenceState{2, 1}));

  // Slot 6 is expandable too, but this lap has had its expansion.
  p.state.Playback.Cadence = {6, 1};
  d = p.Advance(At(2024, 5, 1, 13));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Source, SelectionSource::MusicTemplate);

  // An expansion never places a free commercial.
  Player q;
  q.programme = {Music("1"), Spot("30", "Carnes.mp3")};
  q.state.Playback.Cadence = {1, 0};
  d = q.Advance(At(2024, 5, 1, 12));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Source, SelectionSource::MusicTemplate);
}

TEST(Engine, InterruptedCommercialRefillsItsSlotAndMovesTheTemplate) {
  Player p;
  p.programme = {Music("1"), Spot("30", "Carnes.mp3"), Spot("31", "Frios.mp3")};
  p.state.Playback.Cadence = {2, 0};
  p.state.Playback.CadencePattern = p.cadence.Pattern();
  auto d = p.Advance(At(2024, 5, 1, 12));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Source, SelectionSource::CommercialCycle);
  p.Confirm(*d);
  p.Finish(*d, At(2024, 5, 1, 12, 0, 10), PlaybackOutcome::Interrupted);
  EXPECT_EQ(p.state.Playback.Cadence, (CadenceState{2, 0}));
  EXPECT_EQ(p.state.Playback.NextTemplate, d->Reservation.NextTemplateAfter);
  EXPECT_TRUE(p.state.Playback.Pacing.Plays.empty());
}

// Music slots with no playable music are filled from the commercial
// template; a block never holds two spots of one product family.
TEST(Engine, TemplateCommercialFallbackKeepsFamiliesApart) {
  Player p;
  p.cadence = CadenceFromPattern("M");
  p.programme = {Spot("1", "Oferta Carnes Nobres.mp3"), Spot("2", "Carnes Nobres Picanha.mp3"),
                 Spot("3", "Frios Sadia.mp3")};
  Time now = At(2024, 5, 1, 12);
  std::vector<std::string> families;
  for (int i = 0; i < 2; ++i) {
    auto d = p.PlayOne(now, seconds(30));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Source, SelectionSource::CommercialTemplate);
    EXPECT_EQ(d->Reservation.Template, (TemplateIdentity{"p1", "spots"}));
    families.push_back(CommercialFamilyKey(d->Media.Filename));
    now = now.Add(seconds(30));
  }
  EXPECT_NE(families[0], families[1]);
  EXPECT_EQ(p.state.Playback.BlockFamilies.size(), 2u);
  // Both families are in the block and no music clears it.
  EXPECT_FALSE(p.Advance(now));
}

TEST(Engine, TemplateQuotaRunPrefersAFreeSpotAfterThree) {
  Player p;
  p.cadence = CadenceFromPattern("M");
  p.programme = {Spot("1", "Farmacia.mp3", {}, 20), Spot("2", "Banco.mp3", {}, 20), Spot("3", "Posto.mp3", {}, 20),
                 Spot("4", "Seguro.mp3", {}, 20), Spot("9", "Padaria.mp3")};
  Time now = At(2024, 5, 1, 12);
  std::vector<int64_t> run;
  for (int i = 0; i < 4; ++i) {
    auto d = p.PlayOne(now, seconds(30));
    ASSERT_TRUE(d);
    run.push_back(p.state.Playback.QuotaSpotsSinceFree);
    now = now.Add(seconds(30));
  }
  EXPECT_EQ(run, (std::vector<int64_t>{1, 2, 3, 0}));
}

TEST(Engine, ColdStartClosesQuotaReservationsWithoutPlays) {
  Player p;
  p.programme = {Music("1"), Spot("40", "Farmacia.mp3", {}, 30)};
  p.state.Playback.Cadence = {2, 0};
  p.state.Playback.CadencePattern = p.cadence.Pattern();
  auto d = p.Advance(At(2024, 5, 1, 12));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Reservation.Quota);
  EXPECT_EQ(p.state.Quota.Active.size(), 1u);
  p.state = RecoverAfterColdStartCore(At(2024, 5, 1, 12, 1), p.programme, p.state);
  EXPECT_FALSE(p.state.Playback.Active);
  EXPECT_TRUE(p.state.Quota.Active.empty());
  EXPECT_EQ(p.Completed("40"), 0);
  // The commercial's values were never adopted; the slot is filled again.
  EXPECT_EQ(p.state.Playback.Cadence, (CadenceState{2, 0}));
  auto again = p.Advance(At(2024, 5, 1, 12, 1));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Media.ID, "40");

  // A started exact-time item left over is consumed as INTERRUPTED, a
  // reserved one as CANCELLED.
  for (bool started : {true, false}) {
    Player q;
    q.programme = {Music("1"), Event("60", "18:00", 3)};
    auto e = q.Advance(At(2024, 5, 1, 18));
    ASSERT_TRUE(e);
    if (started) q.Confirm(*e);
    q.state = RecoverAfterColdStartCore(At(2024, 5, 1, 18, 0, 5), q.programme, q.state);
    ASSERT_EQ(q.state.Playback.ExactLedger.Consumed.size(), 1u);
    EXPECT_EQ(q.state.Playback.ExactLedger.Consumed[0].Outcome,
              started ? PlaybackOutcome::Interrupted : PlaybackOutcome::Cancelled);
  }
}

TEST(Engine, FailBeforeStartOfAQuotaCommercial) {
  Player p;
  p.programme = {Music("1"), Spot("40", "Farmacia.mp3", {}, 30)};
  p.state.Playback.Cadence = {2, 0};
  p.state.Playback.CadencePattern = p.cadence.Pattern();
  auto d = p.Advance(At(2024, 5, 1, 12));
  ASSERT_TRUE(d);
  RotationState before = d->State;
  p.FailStart(*d, At(2024, 5, 1, 12));
  EXPECT_TRUE(p.state.Quota.Active.empty());
  EXPECT_EQ(p.Completed("40"), 0);
  EXPECT_FALSE(p.state.Playback.Active);
  EXPECT_EQ(p.state.Playback.Cadence, before.Cadence);
  EXPECT_EQ(p.state.Playback.Burn, before.Burn);
  EXPECT_TRUE(failedRecently(p.state.Playback.Pacing, "40", At(2024, 5, 1, 12, 19)));
  // Another id, or no active reservation, changes nothing.
  CoreState s = p.state;
  EXPECT_EQ(FailBeforeStart(99, At(2024, 5, 1, 12), p.programme, s), s);
  EXPECT_EQ(Complete(99, PlaybackOutcome::Completed, At(2024, 5, 1, 12), p.programme, s), s);
}

TEST(Engine, ClockTrustDecidesPruning) {
  Player p;
  p.programme = {Music("1"), Spot("40", "Farmacia.mp3", {}, 3)};
  ConsumedOccurrence old{{"event-media|2024-04-01|9"}, "9", At(2024, 4, 1, 10), PlaybackOutcome::Completed};
  p.state.Playback.ExactLedger.Consumed.push_back(old);
  p.state.Quota.Records.push_back({At(2024, 4, 1), "40", 2, At(2024, 4, 1, 10)});
  p.trusted = false;
  auto d = p.Advance(At(2024, 5, 1, 12));
  ASSERT_TRUE(d);
  EXPECT_EQ(p.state.Playback.ExactLedger.Consumed.size(), 1u);
  EXPECT_EQ(p.state.Quota.Records.size(), 1u);
  EXPECT_TRUE(p.state.Playback.LastExactScan.IsZero());
  p.trusted = true;
  EXPECT_FALSE(p.Advance(At(2024, 5, 1, 12)));  // still active, housekeeping only
  EXPECT_TRUE(p.state.Playback.ExactLedger.Consumed.empty());
  EXPECT_TRUE(p.state.Quota.Records.empty());
  EXPECT_EQ(p.state.Playback.LastExactScan, At(2024, 5, 1, 12));
}

// One bad file must not silence the radio: a track or template commercial
// that failed before its start gives way for 20 minutes to any other
// candidate, and plays again when it is the only one.
TEST(EngineFaults, FailedMediaIsPassedOverWhileAnotherCanPlay) {
  Player p;
  p.programme = {Music("1"), Music("2")};
  Time now = At(2024, 5, 1, 12);
  auto d = p.Advance(now);
  ASSERT_TRUE(d);
  std::string bad = d->Media.ID;
  p.FailStart(*d, now);
  for (int i = 0; i < 6; ++i) {
    auto next = p.PlayOne(now, minutes(3));
    ASSERT_TRUE(next);
    EXPECT_NE(next->Media.ID, bad) << i;
    now = now.Add(minutes(3));
  }

  Player only;
  only.programme = {Music("1")};
  d = only.Advance(now);
  only.FailStart(*d, now);
  auto again = only.Advance(now.Add(seconds(1)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Media.ID, "1");

  // The same for the commercials of a commercial template.
  Player spots;
  spots.cadence = CadenceFromPattern("M");
  spots.programme = {Spot("1", "Carnes.mp3"), Spot("2", "Frios.mp3")};
  d = spots.Advance(now);
  ASSERT_TRUE(d);
  bad = d->Media.ID;
  spots.FailStart(*d, now);
  auto other = spots.Advance(now.Add(seconds(1)));
  ASSERT_TRUE(other);
  EXPECT_NE(other->Media.ID, bad);
}

// Quota records of today survive a file leaving the cache for a while; they
// go when the media leaves the programme or ages out.
TEST(EngineFaults, QuotaRecordsFollowTheProgrammeNotTheCache) {
  Player p;
  MediaSchedule quota = Spot("40", "Farmacia.mp3", {}, 3);
  p.programme = {Music("1"), Music("2"), quota};
  p.state.Quota.Records.push_back({At(2024, 5, 1), "40", 2, At(2024, 5, 1, 9)});
  p.state.Quota.Records.push_back({At(2024, 4, 20), "40", 3, At(2024, 4, 20, 9)});
  p.cached = {Music("1"), Music("2")};
  ASSERT_TRUE(p.PlayOne(At(2024, 5, 1, 12), minutes(3)));
  ASSERT_EQ(p.state.Quota.Records.size(), 1u);
  EXPECT_EQ(p.Completed("40"), 2);

  p.programme = {Music("1"), Music("2")};
  p.cached.clear();
  ASSERT_TRUE(p.PlayOne(At(2024, 5, 1, 12, 3), minutes(3)));
  EXPECT_TRUE(p.state.Quota.Records.empty());
}

// An uncached event that ranks first must not hide a cached one that should
// interrupt the music.
TEST(EngineFaults, PreemptionChoosesAmongPlayableOccurrences) {
  MediaSchedule uncached = Event("70", "18:00", 5);
  MediaSchedule cached = Event("71", "18:00", 3);
  CoreState state;
  EligibilityContext ctx = fixture::Ctx(At(2024, 5, 1, 18, 0, 20));
  // Offered everything, the first candidate is the event whose file the
  // player lacks, and it would find nothing to play: hence only the cached
  // media are offered.
  Preemption pre = PreemptNow(std::nullopt, {Music("1"), uncached, cached}, true, state, ctx);
  ASSERT_TRUE(pre.Occurrence);
  EXPECT_EQ(pre.Occurrence->Media.ID, "70");
  pre = PreemptNow(std::nullopt, {Music("1"), cached}, true, state, ctx);
  EXPECT_TRUE(pre.Interrupt);
  ASSERT_TRUE(pre.Occurrence);
  EXPECT_EQ(pre.Occurrence->Media.ID, "71");
  EXPECT_EQ(pre.State.Playback.LastExactScan, ctx.DateTime);

  // The playing occurrence never interrupts itself; an untrusted clock
  // leaves the state as it was.
  auto occ = OccurrenceAt(ctx.DateTime, cached);
  ASSERT_TRUE(occ);
  ctx.ClockTrusted = false;
  pre = PreemptNow(occ, {cached}, false, state, ctx);
  EXPECT_FALSE(pre.Interrupt);
  EXPECT_EQ(pre.State, state);
}

// Around the clock changes an event is found at its wall-clock time, and not
// an hour off.
TEST(Engine, PreemptionAroundClockChanges) {
  radio::Zone ny = radio::LoadZone("America/New_York").value();
  struct Case {
    const char* start;
    Time now;
    bool due;
  } cases[] = {
      {"03:30", Time::Date(2024, 3, 10, 3, 30, 20, 0, ny), true},   // the day the clocks go forward
      {"01:30", Time::Date(2024, 3, 10, 1, 30, 20, 0, ny), true},
      {"10:00", Time::Date(2024, 3, 11, 10, 0, 30, 0, ny), true},   // the day after
      {"10:00", Time::Date(2024, 3, 11, 9, 0, 30, 0, ny), false},
      {"01:30", Time::Date(2024, 11, 3, 1, 30, 30, 0, ny), true},   // first 01:30 of the day they go back
      {"01:30", Time::Date(2024, 11, 3, 1, 30, 30, 0, ny).Add(std::chrono::hours(1)), false},
  };
  for (const auto& c : cases) {
    EligibilityContext ctx{c.now, DefaultCommercialWindow(), true};
    Preemption pre = PreemptNow(std::nullopt, {Music("1"), Event("80", c.start, 3)}, true, CoreState{}, ctx);
    EXPECT_EQ(pre.Interrupt, c.due) << c.start << " " << radio::FormatRFC3339(c.now);
  }
}

// An open quota reservation cannot outlive a restart: the active item that
// would close it is never stored.
TEST(EngineFaults, OpenQuotaReservationsAreDroppedOnLoad) {
  Player p;
  p.programme = {Music("1"), Spot("40", "Farmacia.mp3", {}, 1)};
  p.state.Playback.Cadence = {2, 0};
  p.state.Playback.CadencePattern = p.cadence.Pattern();
  Time now = At(2024, 5, 1, 12);
  auto d = p.Advance(now);
  ASSERT_TRUE(d && d->Reservation.Quota);
  auto loaded = DecodeCoreState(EncodeCoreState(p.state));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->Quota.Active.empty());
  EXPECT_EQ(loaded->Quota.NextReservationID, p.state.Quota.NextReservationID);
  Player after;
  after.programme = p.programme;
  after.state = *loaded;
  auto again = after.Advance(now.Add(seconds(5)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Media.ID, "40");  // still owed, not counted as reserved
  EXPECT_TRUE(again->Reservation.Quota);
}


// A pre-emption check says whether its state needs storing: only when the
// ledger lost an entry, not for the time of the scan alone.
TEST(Engine, PreemptionSaysWhenItsStateChanged) {
  ConsumedOccurrence old{{"event-media|2024-04-24|9"}, "9", At(2024, 4, 24, 10), PlaybackOutcome::Completed};
  ConsumedOccurrence recent{{"event-media|2024-04-30|9"}, "9", At(2024, 4, 30, 10), PlaybackOutcome::Completed};
  CoreState given;
  given.Playback.ExactLedger.Consumed = {old, recent};
  ExactTimeTable none(std::vector<MediaSchedule>{Music("1")});
  struct Case {
    Time now;
    bool trusted;
    bool changed;
  } cases[] = {
      {At(2024, 4, 30, 12), true, false},  // nothing to drop: only the scan time moves
      {At(2024, 4, 30, 12), false, false},
      {At(2024, 5, 1, 0), true, true},  // a new day drops the entry of 24 April
      {At(2024, 5, 1, 0), false, false},
  };
  for (const auto& c : cases) {
    Preemption pre = PreemptNow(std::nullopt, none, true, given, fixture::Ctx(c.now, c.trusted));
    EXPECT_EQ(pre.Changed, c.changed) << radio::FormatRFC3339(c.now) << " " << c.trusted;
    CoreState same = pre.State;
    same.Playback.LastExactScan = given.Playback.LastExactScan;
    EXPECT_EQ(EncodeCoreState(same) != EncodeCoreState(given), c.changed) << radio::FormatRFC3339(c.now);
    // The list form answers alike.
    EXPECT_EQ(PreemptNow(std::nullopt, {Music("1")}, true, given, fixture::Ctx(c.now, c.trusted)).Changed, c.changed);
  }
}

}  // namespace
}  // namespace core
