// The radio playing its programme out of the computer's default output:
// the player task chooses cached items through the engine, decodes them
// from real encrypted containers and plays them through PortAudio into the
// test sound server, whose monitor is recorded.

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "platform/linux/portaudio_output.h"
#include "platform/linux/sound_monitor_test.h"
#include "playback/player_rig_test.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using soundtest::kRate;

// A bound store's programme of three cached tones of `seconds` each, by
// media ID.
std::map<std::string, double> threeTones(playertest::rig& r, double seconds) {
  r.bind();
  r.setNow(Time::Date(2026, 12, 17, 15, 0, 0, 0, resolveZone("")));
  const std::map<std::string, double> tones = {{"1", 440}, {"2", 660}, {"3", 990}};
  for (const auto& [id, hz] : tones) r.publishTone(std::stoll(id), hz, seconds);
  r.hub->SetFiles({playertest::mediaFile(1, "music"), playertest::mediaFile(2, "music"),
                   playertest::mediaFile(3, "music")});
  return tones;
}

// The rig's player on the computer's default output, in real time.
std::shared_ptr<Player> portAudioPlayer(playertest::rig& r) {
  auto p = NewPlayer("https://stream.example/loja", r.catalog, r.hub, r.trace, r.db);
  r.player = p;
  p->SetClock(SteadyOutputClock());
  p->SetAudioDevice(NewPortAudioDevice());
  return p;
}

TEST(PlayerOnTheDefaultDevice, PlaysTheProgrammeOneItemAfterAnother) {
  ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
      << "no sound server reachable: run the tests through scripts/test, whose "
         "scripts/test-services starts one with a null sink";

  playertest::rig r;
  const auto tones = threeTones(r, 0.6);

  soundtest::recorder rec(r.dir / "monitor.raw");
  ASSERT_TRUE(rec.started()) << "parec did not start";
  ASSERT_TRUE(eventually([&] { return !rec.frames().empty(); })) << "the monitor gives nothing";

  auto p = portAudioPlayer(r);
  p->Play();
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread task([p, c = ctx] { p->Run(c); });
    bool played = eventually([&] { return r.rows().size() >= 3; }, 60s);
    cancel();
    task.join();
    ASSERT_TRUE(played) << "three items were not played; status " << p->Status();
  }
  // The device still holds its last buffers: wait for silence after the tones.
  ASSERT_TRUE(eventually([&] {
    auto f = rec.frames();
    auto [first, end] = soundtest::loudSpan(f);
    return first < end && f.size() > end + kRate / 4;
  }));
  rec.stop();

  auto rows = r.rows();
  std::vector<double> chosen;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].Outcome, "COMPLETED");
    chosen.push_back(tones.at(rows[i].MediaID));
  }
  std::vector<double> known;
  for (const auto& [id, hz] : tones) known.push_back(hz);
  auto heard = soundtest::tonesHeard(rec.frames(), known);

  // When the task put each item on the air, in 50 ms windows from the first.
  std::vector<double> startedAt;
  for (const auto& e : r.events("playback.started")) {
    auto t = ParseRFC3339(e.value("ts", ""));
    ASSERT_TRUE(t) << e.dump();
    startedAt.push_back(static_cast<double>(t->UnixMilli()) / 50);
  }
  ASSERT_GE(startedAt.size(), 3u);

  // The player's master volume is 0.85; the tones were made at amplitude 0.5.
  const double level = 0.5 * 0.85 / std::sqrt(2.0);
  ASSERT_GE(heard.size(), 3u);
  heard.resize(3);
  std::vector<double> order;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(::testing::Message() << "tone " << i + 1);
    // The sound path holds no item back: from one start to the next the
    // sink hears what the task took between them (the item, the one-second
    // pause, choosing and opening the next; that pause itself is checked on
    // the test clock), give or take the encoder's padding and the output's
    // buffer and the trace's own delay after each start (8 windows in all).
    // The task's own time, not a fixed bound: on a loaded machine opening
    // an item takes longer, and the sink rightly waits for it.
    if (i > 0) {
      EXPECT_LE(static_cast<double>(heard[i].first - heard[i - 1].first), startedAt[i] - startedAt[i - 1] + 8)
          << "silence before it: " << heard[i].gapBefore << " windows";
    }
    EXPECT_GE(heard[i].windows, 8u);
    EXPECT_NEAR(heard[i].level, level, 0.03);
    order.push_back(heard[i].hz);
  }
  EXPECT_EQ(order, chosen);
}

// Runs scripts/sound-server with `verb`; true when it succeeded.
bool soundServer(const char* verb) {
  std::string cmd = std::string("bash '") + RADIO_SOURCE_DIR + "/scripts/sound-server' " + verb + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The sound server goes away in the middle of an item and comes back: the
// item that was cut is not reported as played, and the radio opens the
// output again and is heard on the restarted server.
TEST(PlayerOnTheDefaultDevice, KeepsPlayingAfterTheSoundServerRestarts) {
  ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
      << "no sound server reachable: run the tests through scripts/test, whose "
         "scripts/test-services starts one with a null sink";
  ASSERT_NE(std::getenv("RADIO_PULSE_DIR"), nullptr) << "the sound server's folder is not known";
  // The other sound tests need the server whatever happens here.
  struct restoreServer {
    ~restoreServer() { soundServer("start"); }
  } restore;

  playertest::rig r;
  const auto tones = threeTones(r, 3);
  auto p = portAudioPlayer(r);
  p->Play();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread task([p, c = ctx] { p->Run(c); });
  struct stopTask {
    CancelFunc cancel;
    ~stopTask() { cancel(); }
  } stop{cancel};

  ASSERT_TRUE(eventually([&] { return PlayerTestPeer::ItemPlayedSamples(*p) > kRate / 2; })) << "the first item never played; status " << p->Status();
  ASSERT_TRUE(soundServer("stop"));
  ASSERT_TRUE(soundServer("start"));

  soundtest::recorder rec(r.dir / "monitor.raw");
  ASSERT_TRUE(rec.started()) << "parec did not start";
  // Heard: a tone of the programme reaches the restarted server.
  std::vector<double> known;
  for (const auto& [id, hz] : tones) known.push_back(hz);
  bool heard = eventually(
      [&] {
        for (const auto& run : audiotest::toneRuns(rec.frames(), kRate, known))
          if (run.hz != 0 && run.windows >= 20) return true;
        return false;
      },
      60s);
  cancel();
  task.join();
  rec.stop();
  EXPECT_TRUE(heard) << "nothing of the programme reached the restarted server; status " << p->Status();
  auto rows = r.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows[0].Outcome, "COMPLETED") << "the item cut by the restart counts as played";
}

}  // namespace
}  // namespace radio
