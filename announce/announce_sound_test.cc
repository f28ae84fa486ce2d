// An announcement as the shop hears it: the radio plays its programme out
// of the computer's default output, a desk clip goes on the air over it,
// and the sound server's monitor is recorded.

#include <cmath>
#include <cstdlib>
#include <numbers>

#include <gtest/gtest.h>

#include "announce/announce_rig_test.h"
#include "platform/linux/portaudio_output.h"
#include "platform/linux/sound_monitor_test.h"

namespace radio::announcetest {
namespace {

using soundtest::kRate;

// The amplitude of one frequency in a window of the left channel.
double toneLevel(std::span<const Frame> w, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const double ph = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += w[i][0] * std::cos(ph);
    im += w[i][0] * std::sin(ph);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(w.size());
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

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
  // A second of music first.
  size_t musicFrom = 0;
  ASSERT_TRUE(eventually([&] {
    auto f = rec.frames();
    for (size_t i = musicFrom; i + kRate / 20 <= f.size(); i += kRate / 20) {
      if (toneLevel(std::span(f).subspan(i, kRate / 20), kMusicHz) > 0.2) {
        musicFrom = i;
        return f.size() > i + kRate;
      }
    }
    return false;
  }));

  ASSERT_TRUE(announcer->PlayDeskApp(Context::Background(), &panel, "b1", false));
  const size_t after = rec.frames().size();
  ASSERT_TRUE(eventually([&] { return rec.frames().size() > after + kRate; }));
  cancel();
  task.join();
  rec.stop();

  // 50 ms windows: the music's level and the clip's.
  const auto f = rec.frames();
  const size_t w = kRate / 20;
  std::vector<double> music, clip;
  for (size_t i = musicFrom; i + w <= f.size(); i += w) {
    music.push_back(toneLevel(std::span(f).subspan(i, w), kMusicHz));
    clip.push_back(toneLevel(std::span(f).subspan(i, w), kClipHz));
  }
  size_t first = clip.size(), last = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    if (clip[i] > 0.2) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last) << "the announcement was not heard";
  ASSERT_GT(first, 14u) << "too little music before the announcement";
  ASSERT_GT(music.size(), last + 24) << "too little music after the announcement";

  // Before the fade down (400 ms = 8 windows), under the clip, and once the
  // 800 ms fade up is over.
  const double before = median({music.begin() + static_cast<std::ptrdiff_t>(first - 14),
                                music.begin() + static_cast<std::ptrdiff_t>(first - 9)});
  const double under = median({music.begin() + static_cast<std::ptrdiff_t>(first + 3),
                               music.begin() + static_cast<std::ptrdiff_t>(last - 2)});
  const double restored = median({music.begin() + static_cast<std::ptrdiff_t>(last + 20),
                                  music.begin() + static_cast<std::ptrdiff_t>(last + 24)});
  EXPECT_GT(before, 0.1) << "no music before the announcement";
  EXPECT_NEAR(under / before, 0.3, 0.06) << "music under the announcement";
  EXPECT_NEAR(restored / before, 1.0, 0.1) << "music after the announcement";
}

}  // namespace
}  // namespace radio::announcetest
