// An announcement as the shop hears it: the radio plays its programme out
// of the computer's default output, a desk clip goes on the air over it,
// and the sound server's monitor is recorded.

#include <cstdlib>

#include <gtest/gtest.h>

#include "announce/announce_rig_test.h"
#include "platform/linux/portaudio_output.h"
#include "platform/linux/sound_monitor_test.h"

namespace radio::announcetest {
namespace {

using soundtest::kRate;

TEST(AnnouncementSound, MusicIsDuckedUnderTheAnnouncementAndRestoredAfterIt) {
  ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
      << "no sound server reachable: run the tests through scripts/test, whose "
         "scripts/test-services starts one with a null sink";
  constexpr double kMusicHz = 440, kClipHz = 1320;

  playertest::rig r;
  r.bind();
  r.setNow(Time::Date(2026, 12, 17, 15, 0, 0, 0, resolveZone("")));
  r.publishTone(1, kMusicHz, 8.0);
  r.hub->SetFiles({playertest::mediaFile(1, "music")});
  auto player = NewPlayer("https://stream.example/loja", r.catalog, r.hub, r.trace, r.db);
  r.player = player;
  player->SetClock(SteadyOutputClock());
  player->SetAudioDevice(NewPortAudioDevice());
  player->SetMaster(1.0);

  std::shared_ptr<Store> store = settingsAt(r.dir / "state");
  ASSERT_TRUE(store);
  auto announcer = NewAnnouncer(player, nullptr, store);
  testPanel panel;
  panel.buttons["b1"].info.Label = "Aviso";
  panel.buttons["b1"].clip = toneMP3(1.5, kClipHz, 0.5);

  soundtest::recorder rec(r.dir / "monitor.raw");
  ASSERT_TRUE(rec.started()) << "parec did not start";
  ASSERT_TRUE(eventually([&] { return !rec.frames().empty(); })) << "the monitor gives nothing";

  player->Play();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread task([player, c = ctx] { player->Run(c); });
  // Two seconds of music first.
  size_t musicFrom = 0;
  ASSERT_TRUE(eventually([&] {
    auto at = soundtest::heardFor(rec.frames(), kMusicHz, 2);
    musicFrom = at.value_or(0);
    return at.has_value();
  }));

  ASSERT_TRUE(announcer->PlayDeskApp(Context::Background(), &panel, "b1", false));
  const size_t after = rec.frames().size();
  ASSERT_TRUE(eventually([&] { return rec.frames().size() > after + 2 * kRate; }));
  cancel();
  task.join();
  rec.stop();

  soundtest::expectDuckedTo(soundtest::musicAroundAnnouncement(rec.frames(), musicFrom, kMusicHz, kClipHz), 0.3);
}

}  // namespace
}  // namespace radio::announcetest
