#include <gtest/gtest.h>

#include <functional>

#include "playback/player_rig_test.h"

namespace radio {
namespace {

using namespace playertest;

core::CoreState someState() {
  core::CoreState s;
  s.Playback.NextReservationID = 41;
  s.Playback.ConfirmedStarts = 9;
  s.Quota.NextReservationID = 5;
  return s;
}

TEST(PlayerRecord, NewPlayerStartsFromTheStoredState) {
  rig r;
  r.bind();
  ASSERT_TRUE(r.db->Rotation().SaveRotation(someState()));
  auto p = r.make();
  EXPECT_EQ(PlayerTestPeer::State(*p), someState());
  EXPECT_EQ(p->Status(), "stopped");
  EXPECT_DOUBLE_EQ(p->Master(), 0.85);
  EXPECT_DOUBLE_EQ(p->DuckFactor(), 1.0);
  EXPECT_FALSE(p->Wanted());
  EXPECT_FALSE(PlayerTestPeer::Output(*p).IsOpen());

  auto bare = NewPlayer("", r.catalog, r.hub, RadioLog(), nullptr);
  EXPECT_EQ(PlayerTestPeer::State(*bare), core::CoreState{});
}

// The engine works on in memory whatever is bound; only a bound store keeps
// its state at rest.
TEST(SchedulingState, StoresTheStateOnlyForABoundStore) {
  for (bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "bound" : "unbound");
    rig r;
    if (bound) r.bind();
    ASSERT_TRUE(r.db->Rotation().SaveRotation(someState()));  // left from an earlier binding
    SchedulingState st(r.db);
    core::CoreState next = someState();
    next.Playback.NextReservationID = 42;
    st.Set(next);
    EXPECT_EQ(st.Current(), next);
    EXPECT_EQ(r.db->Rotation().LoadRotation(), bound ? next : core::CoreState{});
  }
  SchedulingState memoryOnly(nullptr);
  memoryOnly.Set(someState());
  EXPECT_EQ(memoryOnly.Current(), someState());
}

// An engine call that was under way when the bound programme was dropped
// must not bring the old state back, in memory or at rest.
TEST(SchedulingState, AStateFromBeforeADropIsThrownAway) {
  rig r;
  r.bind();
  SchedulingState st(r.db);
  auto [state, gen] = st.ForCall();
  st.Drop();
  st.AwaitSave();
  ASSERT_TRUE(r.db->ClearBoundCache());
  r.bind(77);  // a new store binds before the stale answer arrives
  EXPECT_FALSE(st.SetAt(gen, someState()));
  EXPECT_EQ(st.Current(), core::CoreState{});
  EXPECT_EQ(r.db->Rotation().LoadRotation(), core::CoreState{});
  // Calls made after the drop are adopted as usual.
  auto [fresh, now] = st.ForCall();
  EXPECT_TRUE(st.SetAt(now, someState()));
  EXPECT_EQ(r.db->Rotation().LoadRotation(), someState());
}

// The pre-emption check works on the state in place: a step that changes
// nothing in substance is adopted but not stored, one that does is stored,
// and one for an item from before a drop changes nothing.
TEST(SchedulingState, AnUpdateInPlaceIsStoredOnlyWhenItChangedInSubstance) {
  rig r;
  r.bind();
  ASSERT_TRUE(r.db->Rotation().SaveRotation(someState()));
  SchedulingState st(r.db);
  st.UpdateAt(std::nullopt, [](core::CoreState& s) {
    s.Playback.ConfirmedStarts = 10;
    return false;
  });
  EXPECT_EQ(st.Current().Playback.ConfirmedStarts, 10);
  EXPECT_EQ(r.db->Rotation().LoadRotation(), someState());
  uint64_t item = st.Generation();
  st.UpdateAt(item, [](core::CoreState& s) {
    s.Playback.NextReservationID = 50;
    return true;
  });
  core::CoreState changed = st.Current();
  EXPECT_EQ(changed.Playback.NextReservationID, 50);
  EXPECT_EQ(r.db->Rotation().LoadRotation(), changed);

  st.Drop();
  bool ran = false;
  st.UpdateAt(item, [&](core::CoreState& s) {
    ran = true;
    s = someState();
    return true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(st.Current(), core::CoreState{});
  EXPECT_EQ(r.db->Rotation().LoadRotation(), changed);
}

// A pass of the engine that chose nothing is stored only when it changed
// something radio.db keeps, or when memory already held something radio.db
// lacks.
TEST(SchedulingState, AnIdlePassIsStoredOnlyWhenSomethingChanged) {
  const Time scan = Time::Date(2026, 12, 17, 15, 0, 1, 0, resolveZone(""));
  struct Case {
    const char* name;
    std::function<void(SchedulingState&, rig&)> before;  // what happened before the pass
    std::function<void(core::CoreState&)> pass;          // what the pass changed
    bool stored;
  } cases[] = {
      {"only the scan time", nullptr, [&](core::CoreState& s) { s.Playback.LastExactScan = scan; }, false},
      {"nothing", nullptr, [](core::CoreState&) {}, false},
      {"a counter", nullptr, [](core::CoreState& s) { s.Playback.ConfirmedStarts = 10; }, true},
      {"the quota ledger", nullptr, [](core::CoreState& s) { s.Quota.NextReservationID = 6; }, true},
      {"a state adopted unstored before",
       [](SchedulingState& st, rig&) {
         core::CoreState s = someState();
         s.Playback.NextReservationID = 42;
         st.SetAt(st.Generation(), s, /*store=*/false);
       },
       [](core::CoreState&) {}, true},
      {"a drop before", [](SchedulingState& st, rig&) { st.Drop(); }, [](core::CoreState&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig r;
    r.bind();
    ASSERT_TRUE(r.db->Rotation().SaveRotation(someState()));
    SchedulingState st(r.db);
    if (c.before) c.before(st, r);
    auto [state, gen] = st.ForCall();
    c.pass(state);
    const uint64_t writes = r.db->writeBacks();
    EXPECT_TRUE(st.SetIdleAt(gen, state));
    EXPECT_EQ(st.Current(), state);
    EXPECT_EQ(r.db->writeBacks() - writes, c.stored ? 1u : 0u);
    core::CoreState atRest = r.db->Rotation().LoadRotation();
    atRest.Playback.LastExactScan = state.Playback.LastExactScan;
    EXPECT_EQ(atRest, state);
    // Stored once, the same pass again is not.
    EXPECT_TRUE(st.SetIdleAt(gen, state));
    EXPECT_EQ(r.db->writeBacks() - writes, c.stored ? 1u : 0u);
  }
}

TEST(PlayerRecord, PlayLogHookRunsOutsideTheLock) {
  rig r;
  auto p = r.make();
  p->enqueueOverlayLog("call", "CALL", "", "0", "", std::nullopt, true);  // no hook: nothing happens
  int calls = 0;
  // The hook reads the player, as a flush that reports status would: under
  // a lock of the player this would deadlock.
  p->SetOnPlayLog([&] {
    ++calls;
    (void)p->Status();
    (void)p->Master();
  });
  p->enqueueOverlayLog("call", "CALL", "", "0", "", std::nullopt, true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.rows().size(), 2u);
}

TEST(PlayerStatus, BusyFlagIsClaimedOnce) {
  rig r;
  auto p = r.make();
  EXPECT_TRUE(p->TryBusy());
  EXPECT_FALSE(p->TryBusy());
  EXPECT_TRUE(p->Busy());
  EXPECT_TRUE(p->blocksUpdate());
  p->SetBusy(false);
  EXPECT_TRUE(p->TryBusy());

  // Announcers that race: exactly one wins.
  p->SetBusy(false);
  std::atomic<int> wins{0};
  {
    std::vector<std::jthread> racers;
    for (int i = 0; i < 8; ++i) racers.emplace_back([&] { wins += p->TryBusy() ? 1 : 0; });
  }
  EXPECT_EQ(wins, 1);
}

TEST(PlayerStatus, MasterIsClampedAndShownRoundedHalfAway) {
  rig r;
  auto p = r.make();
  EXPECT_EQ(p->heartbeatLive().Volume, 85);
  struct Case {
    double set, stored;
    int64_t volume;
  } cases[] = {{1.5, 1.0, 100}, {-0.2, 0.0, 0}, {0.125, 0.125, 13}, {0.5, 0.5, 50}};
  for (const auto& c : cases) {
    p->SetMaster(c.set);
    EXPECT_DOUBLE_EQ(p->Master(), c.stored) << c.set;
    EXPECT_EQ(p->heartbeatLive().Volume, c.volume) << c.set;
  }
  p->SetMuted(true);
  EXPECT_TRUE(p->Muted());
  EXPECT_TRUE(p->heartbeatLive().Muted);
}

TEST(PlayerStatus, ClassLabels) {
  struct Case {
    const char* kind;
    const char* source;
    std::vector<std::string> tags;
    const char* want;
  } cases[] = {
      {"call", "", {}, "Chamada"},
      {"chamada", "", {}, "Chamada"},
      {"CALL", "", {}, "Música"},
      {"deskapp", " oferta ", {}, "Oferta"},
      {"deskapp", "chamada", {}, "Chamada"},
      {"deskapp", "Aviso", {}, "Aviso"},
      {"deskapp", "promo", {}, "Spot"},
      {"Spot", "COMMERCIAL_CYCLE", {" as_aviso "}, "Aviso"},
      {"spot", "", {"As_Oferta", "As_Aviso"}, "Oferta"},
      {"music", "", {"As_Oferta"}, "Música"},
      {"jingle-x", "", {}, "Música"},
      {"event", "EXACT_TIME", {}, "Spot"},
      {"live trigger", "", {"AS_OFERTA"}, "Oferta"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playClass(c.kind, c.source, c.tags), c.want) << c.kind << "/" << c.source;
}

TEST(PlayerStatus, ElapsedText) {
  struct Case {
    int64_t s;
    const char* want;
  } cases[] = {{-5, "0:00"}, {0, "0:00"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
  for (const auto& c : cases) EXPECT_EQ(formatElapsed(c.s), c.want) << c.s;
}

TEST(PlayerStatus, QuotaFiguresComeFromTodaysRecord) {
  Zone z = resolveZone("");
  Time now = Time::Date(2026, 12, 17, 15, 0, 0, 0, z);
  Time yesterday = Time::Date(2026, 12, 16, 0, 0, 0, 0, z);
  auto ledger = [](std::vector<core::QuotaRecord> recs) {
    core::CoreState s;
    s.Quota.Records = recs;
    return s;
  };
  struct Case {
    const char* name;
    int64_t required;
    core::CoreState state;
    std::pair<int64_t, int64_t> want;
  } cases[] = {
      {"three of five", 5, ledger({{now.StartOfDay(), "40", 3, now}}), {3, 2}},
      {"more than owed", 5, ledger({{now.StartOfDay(), "40", 6, now}}), {6, 0}},
      {"yesterday only", 5, ledger({{yesterday, "40", 4, yesterday}}), {0, 5}},
      {"other media", 5, ledger({{now.StartOfDay(), "41", 4, now}}), {0, 5}},
      {"last record wins", 5, ledger({{now.StartOfDay(), "40", 1, now}, {now.StartOfDay(), "40", 2, now}}), {2, 3}},
      {"no quota", 0, ledger({{now.StartOfDay(), "40", 3, now}}), {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(quotaAfterPlay("40", c.required, now, c.state), c.want) << c.name;
  // Days are read in each time's own zone.
  EXPECT_TRUE(sameCalendarDay(Time::Date(2026, 12, 17, 23, 0, 0, 0, z), Time::Date(2026, 12, 17, 1, 0, 0, 0, Zone::UTC())));
  EXPECT_FALSE(sameCalendarDay(Time{}, now));
}

// One row per ended item, filled from the decision, the binding, the volume
// and the ledger after the play.
TEST(PlayerStatus, PlayLogRowsOfScheduledItems) {
  rig r;
  r.bind();
  Zone z = resolveZone("");
  Time now = Time::Date(2026, 12, 17, 15, 0, 0, 0, z);
  r.setNow(now);
  auto p = r.make();
  int notified = 0;
  p->SetOnPlayLog([&] { ++notified; });
  p->SetMaster(0.125);

  core::MediaSchedule spot;
  spot.ID = "40";
  spot.Kind = "Spot";
  spot.Filename = "farmacia.mp3";
  spot.Tags = {"Promo", "As_Oferta"};
  spot.RequiredPlays = 5;
  spot.DurationSec = 30;
  core::Decision quota = decisionOf(spot, core::SelectionSource::CommercialTemplate, 7);
  quota.Reservation.Template = core::TemplateIdentity{"15", "t2"};
  quota.Reservation.TemplateTags = core::List<std::string>{"promo"};
  {
    core::CoreState st;
    st.Quota.Records = core::List<core::QuotaRecord>{{now.StartOfDay(), "40", 3, now}};
    PlayerTestPeer::SetState(*p, std::move(st));
  }

  core::MediaSchedule exact;
  exact.ID = "x9";
  exact.Kind = "spot";
  exact.Filename = "hora.mp3";
  exact.AllowTimeStart = " 18:00 ";
  core::Decision exactTime = decisionOf(exact, core::SelectionSource::ExactTime, 8);
  exactTime.Reservation.Template = core::TemplateIdentity{"playlist-a", "t"};

  Time playedAt = now.Add(-std::chrono::minutes(1));
  PlayerTestPeer::RecordPlay(*p, quota, core::PlaybackOutcome::Completed, playedAt);
  PlayerTestPeer::RecordPlay(*p, exactTime, core::PlaybackOutcome::Cancelled, playedAt);
  EXPECT_EQ(notified, 2);

  auto rows = r.rows();
  ASSERT_EQ(rows.size(), 2u);
  const PlayLogRow& a = rows[0];
  EXPECT_EQ(a.PlayedAt, playedAt);
  EXPECT_EQ(a.MediaID, "40");
  EXPECT_EQ(a.Filename, "farmacia.mp3");
  EXPECT_EQ(a.Source, "COMMERCIAL_TEMPLATE");
  EXPECT_EQ(a.Outcome, "COMPLETED");
  EXPECT_EQ(a.Kind, "Spot");
  EXPECT_EQ(a.ReservationID, 7);
  EXPECT_EQ(a.StoreID, 12);
  EXPECT_EQ(a.StoreName, "Loja Centro");
  EXPECT_EQ(a.NetworkID, 3);
  EXPECT_EQ(a.NetworkName, "Rede Sul");
  EXPECT_EQ(a.DurationMs, 30000);
  EXPECT_EQ(a.Volume, 13);
  EXPECT_EQ(a.FileTags, (std::vector<std::string>{"Promo", "As_Oferta"}));
  EXPECT_EQ(a.TemplateTags, (std::vector<std::string>{"promo"}));
  EXPECT_EQ(a.SelectionTag, "Promo");
  EXPECT_EQ(a.PlaylistID, 15);
  EXPECT_FALSE(a.ExactTime);
  EXPECT_EQ(a.ExactTimeTarget, "");
  EXPECT_EQ(a.QuotaRequired, 5);
  EXPECT_EQ(a.QuotaActual, 3);
  EXPECT_EQ(a.QuotaRemaining, 2);
  EXPECT_EQ(a.InterruptedBy, "");

  const PlayLogRow& b = rows[1];
  EXPECT_EQ(b.Outcome, "CANCELLED");
  EXPECT_EQ(b.InterruptedBy, "CANCELLED");
  EXPECT_TRUE(b.ExactTime);
  EXPECT_EQ(b.ExactTimeTarget, "18:00");
  EXPECT_EQ(b.PlaylistID, 0);  // not a decimal ID
  EXPECT_EQ(b.DurationMs, 0);
  EXPECT_EQ(b.SelectionTag, "");
  EXPECT_EQ(b.QuotaRequired, 0);
  EXPECT_EQ(b.QuotaActual, 0);
  EXPECT_EQ(b.QuotaRemaining, 0);
}

TEST(PlayerStatus, PlayLogRowsOfOverlays) {
  rig r;
  Time now = Time::Date(2026, 12, 17, 15, 0, 0, 0, resolveZone(""));
  r.setNow(now);
  auto p = r.make();
  int notified = 0;
  p->SetOnPlayLog([&] { ++notified; });
  auto started = r.clock->Now();
  r.clock->Advance(12s);
  p->enqueueOverlayLog("deskapp", "OFERTA", "oferta.mp3", "311", "replay-1", started, false);
  p->enqueueOverlayLog("call", "CALL_VEICULO", "", "0", "", std::nullopt, true);
  EXPECT_EQ(notified, 2);
  auto rows = r.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].PlayedAt, now);  // its start on the trusted clock, 12 s ago
  EXPECT_EQ(rows[0].Outcome, "INTERRUPTED");
  EXPECT_EQ(rows[0].InterruptedBy, "INTERRUPTED");
  EXPECT_EQ(rows[0].ReservationID, 0);
  EXPECT_EQ(rows[0].DurationMs, 0);
  EXPECT_EQ(rows[0].MediaID, "311");
  EXPECT_EQ(rows[0].ReplayRef, "replay-1");
  EXPECT_EQ(rows[0].StoreID, 0);  // unbound
  EXPECT_EQ(rows[0].Volume, 85);
  EXPECT_EQ(rows[1].Outcome, "COMPLETED");
  EXPECT_EQ(rows[1].InterruptedBy, "");
  EXPECT_EQ(rows[1].PlayedAt, now.Add(12s));
}

TEST(PlayerStatus, WhatIsOnTheAir) {
  rig r;
  auto p = r.make();
  EXPECT_EQ(p->StreamURL(), "cache://encrypted");
  EXPECT_EQ(p->Levels(), std::vector<double>(24, 0.0));
  EXPECT_EQ(p->NowPlaying(), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(p->heartbeatLive(), (liveSnapshot{0, "", 0, 0, false, 85, false}));

  core::MediaSchedule m;
  m.ID = "40";
  m.Kind = "audioads";
  m.Filename = "";
  m.Tags = {"As_Aviso"};
  m.DurationSec = 30;
  PlayerTestPeer::SetOnAir(*p, std::make_shared<const core::Decision>(decisionOf(m, core::SelectionSource::CommercialCycle, 3)),
                           "from-catalog.mp3", r.clock->Now());
  r.clock->Advance(1500ms);
  EXPECT_EQ(p->NowPlaying(), (std::pair<std::string, std::string>{"Aviso", "from-catalog.mp3"}));
  EXPECT_EQ(p->StreamURL(), "from-catalog.mp3");
  EXPECT_EQ(p->heartbeatLive(), (liveSnapshot{40, "", 1500, 30000, false, 85, false}));
  EXPECT_TRUE(p->activeIsCommercial());
  EXPECT_FALSE(p->overlayBlocked());
}

// An item plays from its own start: until it starts, and once it is taken
// off, no position or length is left over from the item before it.
TEST(PlayerStatus, AnItemCountsFromItsOwnStart) {
  rig r;
  auto p = r.make();
  OnAir& air = PlayerTestPeer::Air(*p);
  core::MediaSchedule m;
  m.ID = "7";
  m.Kind = "music";
  ASSERT_TRUE(air.Adopt(PlayerTestPeer::Generation(*p), decisionOf(m, core::SelectionSource::MusicTemplate, 1), "a.mp3"));
  air.MarkStarted(48000);
  r.clock->Advance(222s);
  liveSnapshot first = p->heartbeatLive();
  EXPECT_EQ(first.PositionMs, 222000);
  EXPECT_EQ(first.DecodedMs, 48000);
  EXPECT_EQ(first.DurationMs, 0);  // the catalogue gives none: the heartbeat sends none

  air.TakeActive();
  EXPECT_EQ(p->heartbeatLive().PositionMs, 0);
  m.ID = "8";
  ASSERT_TRUE(air.Adopt(PlayerTestPeer::Generation(*p), decisionOf(m, core::SelectionSource::MusicTemplate, 2), "b.mp3"));
  liveSnapshot opening = p->heartbeatLive();
  EXPECT_EQ(opening.FileID, 8);
  EXPECT_EQ(opening.PositionMs, 0);
  EXPECT_EQ(opening.DecodedMs, 0);
  air.MarkStarted(30000);
  r.clock->Advance(5s);
  EXPECT_EQ(p->heartbeatLive().PositionMs, 5000);
  EXPECT_EQ(p->heartbeatLive().DecodedMs, 30000);
}

TEST(PlayerStatus, WhatHoldsAnnouncementsBack) {
  core::MediaSchedule music, event;
  music.ID = "1";
  music.Kind = "music";
  event.ID = "2";
  event.Kind = "Live-Trigger";
  core::Decision exact = decisionOf(music, core::SelectionSource::ExactTime, 1);
  exact.Reservation.Exact = core::ExactTimeOccurrence{};
  struct Case {
    const char* name;
    std::optional<core::Decision> active;
    bool blocked;
  } cases[] = {
      {"nothing", std::nullopt, false},
      {"music", decisionOf(music, core::SelectionSource::MusicTemplate, 1), false},
      {"event kind", decisionOf(event, core::SelectionSource::MusicTemplate, 1), true},
      {"exact-time occurrence", exact, true},
  };
  rig r;
  auto p = r.make();
  for (const auto& c : cases) {
    PlayerTestPeer::SetOnAir(*p, c.active ? std::make_shared<const core::Decision>(*c.active) : nullptr);
    EXPECT_EQ(p->overlayBlocked(), c.blocked) << c.name;
    EXPECT_EQ(p->blocksUpdate(), c.blocked) << c.name;
  }
}

TEST(PlayerControls, PlayAndStopCountOnTime) {
  rig r;
  auto p = r.make();
  EXPECT_EQ(p->ElapsedSeconds(), 0);
  p->Play();
  EXPECT_EQ(p->Status(), "connecting");
  r.clock->Advance(5s);
  p->Play();  // already on: no second signal, the count goes on
  EXPECT_TRUE(PlayerTestPeer::TakeWake(*p));
  EXPECT_FALSE(PlayerTestPeer::TakeWake(*p));
  r.clock->Advance(2500ms);
  EXPECT_EQ(p->ElapsedSeconds(), 7);
  EXPECT_TRUE(p->Loading());
  p->Stop();
  r.clock->Advance(10s);
  EXPECT_EQ(p->Status(), "stopped");
  EXPECT_EQ(p->ElapsedSeconds(), 7);
  EXPECT_EQ(p->ElapsedSeconds(), 7);
  EXPECT_FALSE(p->Wanted());
  p->Play();
  EXPECT_EQ(p->ElapsedSeconds(), 0);
}

}  // namespace
}  // namespace radio
