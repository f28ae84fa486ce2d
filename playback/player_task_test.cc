#include <gtest/gtest.h>

#include <filesystem>

#include "core/document.h"
#include "playback/decoders.h"
#include "playback/player_rig_test.h"
#include "testing/immutable_file.h"
#include "testing/test_key.h"

namespace radio {
namespace {

using namespace playertest;

Time storeTime(int h, int mi, int s = 0) { return Time::Date(2026, 12, 17, h, mi, s, 0, resolveZone("")); }

// The player task on its own thread, cancelled and joined on the way out.
struct runningTask {
  explicit runningTask(Player& p) {
    auto [c, f] = WithCancel(Context::Background());
    ctx = c;
    cancel = f;
    thread = std::jthread([&p, c] { p.Run(c); });
  }
  ~runningTask() {
    cancel();
    thread.join();
  }
  std::thread::id id() const { return thread.get_id(); }

  Context ctx = Context::Background();
  CancelFunc cancel;
  std::jthread thread;
};

// Moves the clock in output-buffer steps, each once the task sleeps on it
// and the sound output has caught up (so their own work takes no time of
// the clock), until pred holds.
template <class Pred>
bool runUntil(rig& r, std::thread::id task, Pred pred) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // A short bound: a task that stopped no longer sleeps on the clock.
    r.clock->AdvanceWhenSettled(task, 50ms, 100ms);
  }
  return true;
}

// Records the pauses the task asks of the clock, with the status it shows.
struct pauseLog {
  pauseLog(rig& r, Player& p) : p_(p) {
    r.clock->OnSleep([this](std::chrono::nanoseconds d) {
      if (std::this_thread::get_id() != task) return;
      std::lock_guard lock(mu);
      sleeps.emplace_back(p_.Status(), std::chrono::duration_cast<std::chrono::milliseconds>(d));
    });
  }
  std::vector<std::chrono::milliseconds> with(std::string_view status) {
    std::lock_guard lock(mu);
    std::vector<std::chrono::milliseconds> out;
    for (auto& [s, d] : sleeps)
      if (s == status) out.push_back(d);
    return out;
  }
  std::thread::id task;
  std::mutex mu;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> sleeps;

private:
  Player& p_;
};

// A power cut now: the next start finds only radio.db as it stands, and
// there the state in memory but for the time of the last scan, which
// nothing reads back (it has moved on since it was stored).
void expectAtRestButForTheScanTime(rig& r, Player& p) {
  core::CoreState inMemory = PlayerTestPeer::State(p);
  testing::TempDir after;
  std::filesystem::copy_file(r.db->wrapped(), after / "radio.db");
  auto reopened = openRadioDB(after.Path(), testing::TestKey(3));
  ASSERT_TRUE(reopened) << reopened.error().Text();
  EXPECT_EQ(reopened->healed, "");
  reopened->db->SetDeviceUID("TEST-UID");
  core::CoreState atRest = reopened->db->Rotation().LoadRotation();
  reopened->db->Close();
  EXPECT_GT(inMemory.Playback.LastExactScan, atRest.Playback.LastExactScan);
  inMemory.Playback.LastExactScan = atRest.Playback.LastExactScan;
  EXPECT_EQ(core::EncodeCoreState(inMemory), core::EncodeCoreState(atRest));
}

// A small programme of three tones published into the catalog, played by the
// task into a WAV file: each tone in the order the engine chose, and nothing
// but the one-second pause between them.
TEST(PlayerTask, PlaysTheProgrammeOneItemAfterAnother) {
  rig r;
  r.bind();
  r.setNow(storeTime(15, 0));
  std::map<std::string, double> tones = {{"1", 440}, {"2", 660}, {"3", 990}};
  // One at another rate: whichever plays after the first rate opened the
  // output goes through the converter.
  for (auto& [id, hz] : tones) r.publishTone(std::stoll(id), hz, 0.5, id == "2" ? 22050 : 44100);
  r.hub->SetFiles({mediaFile(1, "music"), mediaFile(2, "music"), mediaFile(3, "music")});
  std::string wavPath = r.dir / "out.wav";
  auto p = r.make(r.onTheClock(NewWavFileDevice(wavPath, r.clock)));
  p->Play();

  double loudest = 0;
  liveSnapshot live;
  {
    runningTask task(*p);
    ASSERT_TRUE(runUntil(r, task.id(), [&] {
      if (p->Status() == "live") {
        for (double l : p->Levels()) loudest = std::max(loudest, l);
        // Between an item's end and the pause the status still reads "live".
        if (auto now = p->heartbeatLive(); now.IsPlaying && now.FileID != 0) live = now;
      }
      return r.rows().size() >= 3;
    }));
  }
  EXPECT_EQ(p->Status(), "stopped");
  EXPECT_GT(loudest, 0.5);
  EXPECT_TRUE(live.IsPlaying);
  EXPECT_TRUE(tones.contains(std::to_string(live.FileID)));
  EXPECT_EQ(live.DurationMs, 1000);
  EXPECT_EQ(live.DecodedMs / 100, 5);  // the tone's own half second, whatever the catalogue says

  auto rows = r.rows();
  std::vector<double> chosen;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].Outcome, "COMPLETED");
    EXPECT_EQ(rows[i].Source, "MUSIC_TEMPLATE");
    EXPECT_EQ(rows[i].StoreID, 12);
    chosen.push_back(tones.at(rows[i].MediaID));
  }
  auto started = r.events("playback.started");
  EXPECT_EQ(started.size(), 3u + (rows.size() > 3 ? 1 : 0));
  int resampled = 0;
  for (const auto& e : started) {
    bool differ = e["fileSampleRate"] != e["speakerSampleRate"];
    EXPECT_EQ(e["resampled"], differ);
    EXPECT_EQ(e["ratesDiffer"], differ);
    resampled += differ ? 1 : 0;
  }
  EXPECT_GE(resampled, 1);
  auto ended = r.events("playback.ended");
  ASSERT_GE(ended.size(), 3u);
  EXPECT_EQ(ended[0]["decodedMs"].get<int64_t>() / 100, 5);  // 0.5 s, give or take the encoder's padding
  // The state the engine returned after the last item is the one at rest.
  EXPECT_EQ(r.db->Rotation().LoadRotation().Playback.ConfirmedStarts, PlayerTestPeer::State(*p).Playback.ConfirmedStarts);

  // Close the output so the file is complete, then read it back in 50 ms
  // windows: tone or silence.
  r.player.reset();
  p.reset();
  auto bytes = OpenFileBytes(wavPath);
  ASSERT_TRUE(bytes);
  auto dec = NewWAVDecoder(std::move(*bytes));
  ASSERT_TRUE(dec);
  int rate = (*dec)->SampleRate();
  auto frames = audiotest::drain(**dec);
  std::vector<double> known;
  for (auto& [id, t] : tones) known.push_back(t);
  auto runs = audiotest::toneRuns(frames, rate, known);
  std::vector<double> heard;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].hz == 0) continue;
    if (!heard.empty() && heard.size() < 3) {
      // The one-second pause plus the hand-over: the step in which the
      // tone ended, output buffers pulled while the task opens the next
      // item, and the check step it starts on. Up to half a second more
      // than the pause still tells a hand-over from a lost or skipped item
      // (a whole tone or more of silence); the pause itself (20 windows) is
      // never cut short, not even after the first item.
      size_t gap = runs[i - 1].hz == 0 ? runs[i - 1].windows : 0;
      EXPECT_GE(gap, 19u) << "gap before tone " << heard.size() + 1;
      EXPECT_LE(gap, 30u) << "gap before tone " << heard.size() + 1;
    }
    heard.push_back(runs[i].hz);
  }
  ASSERT_GE(heard.size(), 3u);
  heard.resize(3);
  EXPECT_EQ(heard, chosen);
}

// A due exact-time event cuts the music short at the next 200 ms check, even
// though a higher-ranked event of the same minute has no file yet.
TEST(PlayerTask, ExactTimeItemInterruptsWithinOneTick) {
  rig r;
  r.bind();
  r.setNow(storeTime(17, 50));
  r.publishTone(1, 440, 3);
  r.publishTone(71, 990, 0.3);
  auto event = [](int64_t id, int64_t priority) {
    ServerMediaFile f = mediaFile(id, "event");
    f.EventStartTime = "18:00";
    f.Priority = priority;
    f.InterruptMusic = true;
    return f;
  };
  r.hub->SetFiles({mediaFile(1, "music"), event(70, 5), event(71, 3)});
  auto p = r.make();
  p->Play();
  runningTask task(*p);
  ASSERT_TRUE(eventually([&] { return p->Status() == "live"; }));
  ASSERT_TRUE(r.clock->WaitAsleep(task.id()));
  EXPECT_TRUE(r.events("playback.preempt").empty());

  r.setNow(storeTime(18, 0, 20));
  ASSERT_TRUE(r.clock->AdvanceWhenAsleep(task.id(), 200ms));
  ASSERT_TRUE(r.clock->WaitAsleep(task.id()));  // the tick is over
  auto rows = r.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].MediaID, "1");
  EXPECT_EQ(rows[0].Outcome, "INTERRUPTED");
  EXPECT_EQ(rows[0].InterruptedBy, "INTERRUPTED");
  auto pre = r.events("playback.preempt");
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0]["fromMediaId"], "1");
  EXPECT_EQ(pre[0]["toMediaId"], "71");
  EXPECT_EQ(pre[0]["exactAt"], "2026-12-17T18:00:00-03:00");

  // Then the event itself plays (the first pause is cut short by the wake
  // signal Play left before the task ran).
  ASSERT_TRUE(runUntil(r, task.id(), [&] { return r.rows().size() >= 2; }));
  rows = r.rows();
  EXPECT_EQ(rows[1].MediaID, "71");
  EXPECT_EQ(rows[1].Source, "EXACT_TIME");
  EXPECT_TRUE(rows[1].ExactTime);
}

// While music plays and nothing is decided, the 200 ms checks leave radio.db
// alone: it is written when the item starts and when it ends, and a restart
// from radio.db as it stands mid-item finds the state in memory but for the
// time of the last scan, which nothing reads back.
TEST(PlayerTask, ChecksDuringAnItemDoNotRewriteTheDatabase) {
  rig r;
  r.bind();
  r.setNow(storeTime(15, 0));
  r.publishTone(1, 440, 3);
  ServerMediaFile later = mediaFile(70, "event");
  later.EventStartTime = "18:00";
  later.InterruptMusic = true;
  r.hub->SetFiles({mediaFile(1, "music"), later});
  auto p = r.make();
  p->Play();
  runningTask task(*p);
  ASSERT_TRUE(eventually([&] { return p->Status() == "live"; }));
  ASSERT_TRUE(r.clock->WaitAsleep(task.id()));
  uint64_t atStart = r.db->writeBacks();

  int ticks = 0;
  while (r.rows().empty()) {
    ASSERT_LT(ticks, 100) << "the item never ended";
    ASSERT_TRUE(r.clock->AdvanceWhenSettled(task.id(), 200ms, 30s));
    ASSERT_TRUE(r.clock->WaitAsleep(task.id()));
    ++ticks;
    if (r.rows().empty()) {
      EXPECT_EQ(r.db->writeBacks(), atStart) << "tick " << ticks;
    }
    if (ticks == 5) {
      expectAtRestButForTheScanTime(r, *p);
      EXPECT_EQ(r.db->writeBacks(), atStart);
    }
  }
  EXPECT_GE(ticks, 10);
  // The item's end writes its state and its play-log row together; the
  // pause after it may already have been cut short by the wake signal Play
  // left, and the next item's choice and start write theirs.
  int64_t starts = r.db->Rotation().LoadRotation().Playback.ConfirmedStarts;
  EXPECT_LE(r.db->writeBacks() - atStart, static_cast<uint64_t>(1 + 2 * (starts - 1)));
}

// An item costs radio.db two write-backs: its decision with its start when
// it goes on the air, its play-log row with the state that counts it when it
// ends. radio.db taken as it stands at any moment (a power cut) holds a row
// for every item its state counts as ended, and no more.
TEST(PlayerTask, AnItemWritesTheDatabaseBackTwice) {
  rig r;
  r.bind();
  r.setNow(storeTime(15, 0));
  for (int64_t id = 1; id <= 3; ++id) r.publishTone(id, 440.0 * static_cast<double>(id), 0.5);
  r.hub->SetFiles({mediaFile(1, "music"), mediaFile(2, "music"), mediaFile(3, "music")});
  auto p = r.make();
  const uint64_t before = r.db->writeBacks();
  uint64_t seen = before;
  int looks = 0;
  auto atRest = [&] {
    // The rows radio.db holds against the plays its state has counted: a
    // started item counts before its row exists, so one at most is ahead.
    testing::TempDir after;
    std::filesystem::copy_file(r.db->wrapped(), after / "radio.db");
    auto reopened = openRadioDB(after.Path(), testing::TestKey(3));
    ASSERT_TRUE(reopened) << reopened.error().Text();
    reopened->db->SetDeviceUID("TEST-UID");
    int64_t starts = reopened->db->Rotation().LoadRotation().Playback.ConfirmedStarts;
    int64_t rows = static_cast<int64_t>(reopened->db->Queues().ListPlayLogs().size());
    reopened->db->Close();
    EXPECT_TRUE(rows == starts || rows == starts - 1) << rows << " rows, " << starts << " starts";
    ++looks;
  };
  p->Play();
  {
    runningTask task(*p);
    ASSERT_TRUE(runUntil(r, task.id(), [&] {
      if (r.db->writeBacks() != seen) {
        seen = r.db->writeBacks();
        atRest();
      }
      return r.rows().size() >= 3;
    }));
  }
  EXPECT_GE(looks, 3);
  // The stop may have cut a fourth item short (its row is written) or
  // caught a decision before its start (nothing is written for it).
  int64_t starts = r.db->Rotation().LoadRotation().Playback.ConfirmedStarts;
  EXPECT_EQ(static_cast<int64_t>(r.rows().size()), starts);
  EXPECT_EQ(r.db->writeBacks() - before, static_cast<uint64_t>(2 * starts));
}

// A ready update cuts a music item short at the next check and takes over;
// an announcement holding the player makes it wait for the item's end.
TEST(PlayerTask, UpdateTakesOverAtAnItemBoundary) {
  struct Case {
    const char* name;
    bool busy;
    const char* outcome;
  } cases[] = {{"free", false, "INTERRUPTED"}, {"announcement on the air", true, "COMPLETED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig r;
    r.setNow(storeTime(15, 0));
    r.publishTone(1, 440, 1);
    r.publishTone(2, 660, 1);
    r.hub->SetFiles({mediaFile(1, "music"), mediaFile(2, "music")});
    auto p = r.make();
    auto upd = std::make_shared<fakeUpdate>();
    p->SetUpdate(upd);
    p->Play();
    runningTask task(*p);
    ASSERT_TRUE(eventually([&] { return p->Status() == "live"; }));
    ASSERT_TRUE(r.clock->WaitAsleep(task.id()));
    if (c.busy) {
      ASSERT_TRUE(p->TryBusy());
    }
    upd->ready = true;
    ASSERT_TRUE(r.clock->AdvanceWhenAsleep(task.id(), 200ms));
    if (c.busy) {
      ASSERT_TRUE(r.clock->WaitAsleep(task.id()));
      EXPECT_EQ(p->Status(), "live");  // plays on
      ASSERT_TRUE(runUntil(r, task.id(), [&] { return !r.rows().empty(); }));
    }
    ASSERT_TRUE(eventually([&] { return !p->Wanted(); }));
    auto rows = r.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Outcome, c.outcome);
    EXPECT_EQ(p->Status(), "stopped");
    EXPECT_GE(upd->tries, 1);
  }
}

// Items that fail back off 1, 2, 4, 8, 8 s with the status "reconnect", and
// write no play-log row.
TEST(PlayerTask, FailuresBackOff) {
  struct Case {
    const char* name;
    bool junk;
    bool deviceBroken;
  } cases[] = {{"item that will not decode", true, false}, {"output that cannot open", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig r;
    r.setNow(storeTime(15, 0));
    std::vector<ServerMediaFile> files;
    std::string text = "not audio at all; ";
    std::vector<uint8_t> junk;
    for (int i = 0; i < 100; ++i) junk.insert(junk.end(), text.begin(), text.end());
    for (int64_t id = 1; id <= 8; ++id) {
      if (c.junk) {
        r.publish(id, junk);
      } else {
        r.publishTone(id, 440, 0.1);
      }
      files.push_back(mediaFile(id, "music"));
    }
    r.hub->SetFiles(files);
    auto device = std::make_shared<flakyDevice>(NewNullDevice(r.clock));
    device->broken = c.deviceBroken;
    auto p = r.make(r.onTheClock(device));
    pauseLog pauses(r, *p);
    p->Play();
    runningTask task(*p);
    pauses.task = task.id();
    for (int i = 0; i < 100 && pauses.with("reconnect").size() < 6; ++i)
      ASSERT_TRUE(r.clock->AdvanceWhenAsleep(task.id(), 0ns));
    auto waits = pauses.with("reconnect");
    ASSERT_GE(waits.size(), 6u);
    waits.resize(5);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 8s}));
    EXPECT_GE(r.events("playback.fail_before_start").size(), 5u);
    EXPECT_TRUE(r.rows().empty());
    EXPECT_FALSE(PlayerTestPeer::Output(*p).IsOpen());
  }
}

// A container that fails its check is dropped and the next choice follows
// at once; with nothing cached left the player waits for the cache, still
// offering a ready update its chance every second.
TEST(PlayerTask, BrokenContainersGiveWayWithoutAPause) {
  rig r;
  r.setNow(storeTime(15, 0));
  r.publishTone(1, 440, 0.2);
  r.publishTone(2, 660, 0.2);
  for (const auto& t : r.catalog->List()) {
    std::fstream f(t.Path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200);
    f.write("broken!!", 8);
  }
  r.hub->SetFiles({mediaFile(1, "music"), mediaFile(2, "music"), mediaFile(3, "music")});
  auto p = r.make();
  auto upd = std::make_shared<fakeUpdate>();
  upd->handoffWorks = false;
  p->SetUpdate(upd);
  pauseLog pauses(r, *p);
  p->Play();
  runningTask task(*p);
  pauses.task = task.id();
  ASSERT_TRUE(eventually([&] { return p->Status() == "waiting-cache"; }));
  auto fails = r.events("playback.fail_before_start");
  ASSERT_EQ(fails.size(), 2u);
  for (const auto& f : fails) {
    EXPECT_EQ(f["action"], "deleted-advance");
    EXPECT_FALSE(f["error"].get<std::string>().empty());
  }
  auto appEvents = r.db->Queues().ListAppEvents();
  ASSERT_EQ(appEvents.size(), 2u);
  EXPECT_EQ(appEvents[0].Level, "error");
  EXPECT_EQ(appEvents[0].Category, "playback");
  EXPECT_EQ(appEvents[0].Event, "playback.fail_before_start");
  EXPECT_EQ(r.catalog->Count(), 0);
  EXPECT_TRUE(pauses.with("reconnect").empty());

  int before = upd->tries;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.clock->AdvanceWhenAsleep(task.id(), 0ns));
  ASSERT_TRUE(eventually([&] { return upd->tries >= before + 3; }));
  auto waits = pauses.with("waiting-cache");
  EXPECT_GE(waits.size(), 3u);
  for (auto w : waits) EXPECT_EQ(w, 1s);
  EXPECT_TRUE(r.rows().empty());
}

// Cached media that the engine will not choose now: "idle", no title, and
// the engine is asked again every second.
TEST(PlayerTask, IdleWhileTheEngineChoosesNothing) {
  rig r;
  r.setNow(storeTime(15, 0));
  r.publishTone(9, 440, 0.2);
  ServerMediaFile event = mediaFile(9, "event");
  event.EventStartTime = "18:00";
  r.hub->SetFiles({event});
  auto p = r.make();
  pauseLog pauses(r, *p);
  PlayerTestPeer::SetTrack(*p, "last.mp3");
  p->Play();
  runningTask task(*p);
  pauses.task = task.id();
  ASSERT_TRUE(eventually([&] { return p->Status() == "idle"; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.clock->AdvanceWhenAsleep(task.id(), 0ns));
  EXPECT_EQ(p->StreamURL(), "cache://encrypted");
  auto waits = pauses.with("idle");
  EXPECT_GE(waits.size(), 3u);
  for (auto w : waits) EXPECT_EQ(w, 1s);
  EXPECT_TRUE(r.events("playback.decide").empty());
  EXPECT_FALSE(PlayerTestPeer::Output(*p).IsOpen());
}

// An idle player asks the engine every second; a pass that changes nothing
// but the time of its scan leaves radio.db alone, and radio.db taken as it
// stands (a power cut) holds the state in memory but for that time.
TEST(PlayerTask, AnIdlePlayerLeavesTheDatabaseAlone) {
  rig r;
  r.bind();
  r.setNow(storeTime(15, 0));
  r.publishTone(9, 440, 0.2);
  ServerMediaFile event = mediaFile(9, "event");
  event.EventStartTime = "18:00";
  r.hub->SetFiles({event});
  auto p = r.make();
  p->Play();
  runningTask task(*p);
  ASSERT_TRUE(eventually([&] { return p->Status() == "idle"; }));
  ASSERT_TRUE(r.clock->WaitAsleep(task.id()));
  const uint64_t atIdle = r.db->writeBacks();
  for (int pass = 1; pass <= 10; ++pass) {
    ASSERT_TRUE(r.clock->AdvanceWhenAsleep(task.id(), 0ns));
    ASSERT_TRUE(r.clock->WaitAsleep(task.id()));
    EXPECT_EQ(r.db->writeBacks(), atIdle) << "pass " << pass;
  }
  EXPECT_EQ(p->Status(), "idle");
  expectAtRestButForTheScanTime(r, *p);
}

// Stop silences the item at once and ends it CANCELLED; the status stays
// "stopped" and the task waits for the next Play.
TEST(PlayerTask, StopCancelsTheItemOnTheAir) {
  rig r;
  r.setNow(storeTime(15, 0));
  r.publishTone(1, 440, 2);
  r.hub->SetFiles({mediaFile(1, "music")});
  auto p = r.make();
  p->Play();
  runningTask task(*p);
  ASSERT_TRUE(eventually([&] { return p->Status() == "live"; }));
  p->Stop();
  EXPECT_EQ(PlayerTestPeer::Output(*p).Mixer()->radioSlot(), nullptr);
  ASSERT_TRUE(eventually([&] { return !r.rows().empty(); }));
  EXPECT_EQ(r.rows()[0].Outcome, "CANCELLED");
  EXPECT_EQ(r.rows()[0].InterruptedBy, "CANCELLED");
  ASSERT_TRUE(eventually([&] { return r.events("playback.ended").size() == 1; }));
  EXPECT_EQ(p->Status(), "stopped");
  EXPECT_EQ(p->Levels(), std::vector<double>(24, 0.0));

  p->Play();
  ASSERT_TRUE(eventually([&] { return p->Status() == "live"; }));
}

// Dropping the bound programme during play leaves playback off, nothing
// active and the zero state in memory.
TEST(PlayerTask, DropDuringPlayForgetsEverything) {
  rig r;
  r.bind();
  r.setNow(storeTime(15, 0));
  r.publishTone(1, 440, 2);
  r.hub->SetFiles({mediaFile(1, "music")});
  auto p = r.make();
  p->Play();
  runningTask task(*p);
  ASSERT_TRUE(eventually([&] { return p->Status() == "live"; }));
  p->DropBoundProgram();
  ASSERT_TRUE(eventually([&] { return PlayerTestPeer::Idle(*p); }));
  ASSERT_TRUE(eventually([&] { return p->Status() == "stopped" && !p->Wanted(); }));
  EXPECT_TRUE(PlayerTestPeer::Idle(*p));
  EXPECT_EQ(p->NowPlaying().first, "");
  EXPECT_EQ(PlayerTestPeer::State(*p), core::CoreState{});
}

// Switched off, or the bound programme dropped, after the engine chose an
// item but before it reached the mixer: the item never goes on the air and
// leaves no play-log row; the next Play plays normally. A dropped
// programme's item never even becomes the player's item, so it leaves no
// outcome at all.
TEST(PlayerTask, StopOrDropWhileAnItemOpensKeepsItOffTheAir) {
  struct Case {
    const char* name;
    void (*act)(Player&);
    bool dropped;
  } cases[] = {{"stop", [](Player& p) { p.Stop(); }, false},
               {"drop", [](Player& p) { p.DropBoundProgram(); }, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig r;
    r.bind();
    r.setNow(storeTime(15, 0));
    r.publishTone(1, 440, 0.3);
    r.hub->SetFiles({mediaFile(1, "music")});
    auto p = r.make();
    std::atomic<bool> acted{false};
    // The first trace event is the engine's choice.
    r.atNextTrace([&] {
      c.act(*p);
      acted = true;
    });
    p->Play();
    runningTask task(*p);
    ASSERT_TRUE(eventually([&] { return acted.load(); }));
    p->Play();
    ASSERT_TRUE(runUntil(r, task.id(), [&] { return !r.rows().empty(); }));
    auto rows = r.rows();
    EXPECT_EQ(rows[0].Outcome, "COMPLETED") << "the item chosen before the switch-off left a row";
    if (c.dropped) {
      EXPECT_EQ(r.events("playback.fail_before_start"), std::vector<nlohmann::json>{})
          << "the dropped programme's item became the player's";
    }
  }
}

// The sound device going away mid-item: the item did not play and ends
// FAILED; after the player's pause the output is opened afresh and the
// next item plays on it.
TEST(PlayerTask, LostOutputFailsTheItemAndTheNextPlaysOnANewOne) {
  rig r;
  r.setNow(storeTime(15, 0));
  r.publishTone(1, 440, 1);
  r.publishTone(2, 660, 1);
  r.hub->SetFiles({mediaFile(1, "music"), mediaFile(2, "music")});
  auto device = std::make_shared<flakyDevice>(NewNullDevice(r.clock));
  auto p = r.make(r.onTheClock(device));
  p->Play();
  runningTask task(*p);
  ASSERT_TRUE(runUntil(r, task.id(), [&] { return PlayerTestPeer::ItemPlayedSamples(*p) > 0; }));
  device->Lose();
  ASSERT_TRUE(runUntil(r, task.id(), [&] { return r.rows().size() >= 2; }));
  auto rows = r.rows();
  EXPECT_EQ(rows[0].Outcome, "FAILED");
  EXPECT_EQ(rows[1].Outcome, "COMPLETED");
  EXPECT_EQ(device->opens, 2);
}

// Media whose file fails every time and cannot be deleted, or cannot be
// read at all, is tried once, then passed over while its file stays as it
// is: the good media plays on, without a storm of retries, events and
// database writes; once the file is replaced it plays again.
TEST(PlayerTask, FailingMediaIsPassedOverUntilItsFileChanges) {
  struct Case {
    const char* name;
    std::string action;
  } cases[] = {{"unreadable", "kept-retry-later"}, {"damaged and undeletable", "deleted-advance"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig r;
    r.setNow(storeTime(15, 0));
    r.publishTone(1, 440, 0.2);
    r.publishTone(2, 660, 0.2);
    r.publishTone(3, 880, 0.2);
    std::vector<std::unique_ptr<testing::ImmutableFile>> pinned;
    std::map<std::string, std::string> paths;
    for (const auto& t : r.catalog->List()) paths[std::to_string(t.ID)] = t.Path;
    for (const char* id : {"1", "3"}) {
      const std::string& path = paths[id];
      if (c.action == "deleted-advance") {
        {
          std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
          f.seekp(200);
          f.write("broken!!", 8);
        }
        pinned.push_back(std::make_unique<testing::ImmutableFile>(path));
        if (!pinned.back()->ok()) GTEST_SKIP() << "this file system cannot pin a file";
      } else {
        // Every open fails, yet the file is there.
        std::filesystem::remove(path);
        std::filesystem::create_symlink(path, path);
      }
    }
    // With nothing else to play, a failing file tried again without a pause
    // would be tried on end.
    r.hub->SetFiles({mediaFile(1, "music"), mediaFile(3, "music")});
    auto p = r.make();
    p->Play();
    runningTask task(*p);
    const auto start = r.clock->Now();
    ASSERT_TRUE(runUntil(r, task.id(), [&] {
      return r.events("playback.fail_before_start").size() > 2 || r.clock->Now() - start >= 10s;
    }));
    r.hub->SetFiles({mediaFile(1, "music"), mediaFile(2, "music"), mediaFile(3, "music")});
    ASSERT_TRUE(runUntil(r, task.id(), [&] { return r.rows().size() >= 5; }));
    auto fails = r.events("playback.fail_before_start");
    EXPECT_LE(fails.size(), 2u) << "one try per failing file";
    EXPECT_LE(r.db->Queues().ListAppEvents().size(), 2u);
    for (const auto& f : fails) EXPECT_EQ(f["action"], c.action);
    for (const auto& row : r.rows()) EXPECT_EQ(row.MediaID, "2");
    EXPECT_TRUE(std::filesystem::is_symlink(paths["1"]) || std::filesystem::exists(paths["1"]));

    // Replaced, it plays: with nothing else in the programme, only once the
    // player no longer passes it over.
    pinned.clear();
    r.publishTone(1, 440, 0.2);
    r.hub->SetFiles({mediaFile(1, "music")});
    ASSERT_TRUE(runUntil(r, task.id(), [&] {
      for (const auto& row : r.rows())
        if (row.MediaID == "1") return true;
      return false;
    }));
  }
}

}  // namespace
}  // namespace radio
