#include "platform/linux/portaudio_output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/sound_monitor_test.h"
#include "playback/audio_fixtures_test.h"
#include "playback/sound_output.h"

extern char** environ;

namespace radio {
namespace {

using namespace std::chrono_literals;
using soundtest::kRate;
using soundtest::loudSpan;
using soundtest::recorder;

// The real device path: mixer -> PortAudio's default output -> the sound
// server's default sink, recorded from its monitor.
TEST(PortAudioOutput, PlaysTheToneSequenceOnTheDefaultDevice) {
  ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
      << "no sound server reachable: run the tests through scripts/test, whose "
         "scripts/test-services starts one with a null sink";

  testing::TempDir dir;
  recorder rec(dir / "monitor.raw");
  ASSERT_TRUE(rec.started()) << "parec did not start";
  ASSERT_TRUE(eventually([&] { return rec.frames().size() > 0; })) << "the monitor gives nothing";

  SoundOutput sound;
  sound.SetDevice(NewPortAudioDevice());
  sound.SetMaster(1.0);
  const std::vector<audiotest::Tone> tones = {{440, 0.4, 0.5}, {880, 0.4, 0.5}, {660, 0.4, 0.5}};
  auto clip = audiotest::wavBytes(kRate, 2, audiotest::toneFrames(kRate, tones));
  auto played = sound.PlayOverlay(Context::Background(), clip);
  ASSERT_TRUE(played) << played.error().Text();

  // The device still holds the last buffers: wait until the sink has played
  // the sequence out and a stretch of silence after it.
  ASSERT_TRUE(eventually([&] {
    auto f = rec.frames();
    auto [first, end] = loudSpan(f);
    return first < end && f.size() > end + kRate / 4;
  })) << "the sequence never reached the sink";
  rec.stop();

  auto f = rec.frames();
  auto [first, end] = loudSpan(f);
  double seconds = static_cast<double>(end - first) / kRate;
  // Nothing is lost: the whole sequence is there. An underrun on a loaded
  // machine may stretch it by a gap, never shorten it.
  EXPECT_GE(seconds, 1.15);
  EXPECT_LE(seconds, 1.7);
  // Each tone in its turn, whole and at its level.
  auto heard = soundtest::tonesHeard(f, {440, 880, 660});
  ASSERT_EQ(heard.size(), 3u);
  double want[] = {440, 880, 660};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(::testing::Message() << "tone " << i);
    EXPECT_EQ(heard[i].hz, want[i]);
    EXPECT_GE(heard[i].windows, 6u);  // of the 8 windows of 50 ms in 0.4 s
    EXPECT_NEAR(heard[i].level, 0.5 / std::sqrt(2.0), 0.035);
  }
}

// Run by the test below in a process of its own, where ALSA knows no device
// and no sound server answers.
TEST(PortAudioOutput, DISABLED_WithoutDevicesChild) {
  SoundOutput sound;
  sound.SetDevice(NewPortAudioDevice());
  auto clip = audiotest::wavBytes(kRate, 2, audiotest::toneFrames(kRate, {{440, 0.1, 0.5}}));
  for (int i = 0; i < 2; ++i) {
    auto r = sound.PlayOverlay(Context::Background(), clip);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrorCode::Unavailable));
    std::printf("open error: %s\n", r.error().Text().c_str());
  }
  EXPECT_FALSE(sound.IsOpen());
}

// The outcome of a test of this program run in a process of its own.
struct childRun {
  bool exited = false;
  int status = 0;
  std::string out;  // what it wrote to its standard output
};

// Runs the disabled test `name` of this program in a child process whose
// environment has `vars` ("NAME=value") in place of its own values of them.
childRun runChild(const testing::TempDir& dir, const std::string& name, std::vector<std::string> vars) {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const auto& var : vars) replaced |= v.starts_with(var.substr(0, var.find('=') + 1));
    if (!replaced) env.push_back(*e);
  }
  for (auto& var : vars) env.push_back(var.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=PortAudioOutput." + name,
              disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

  childRun run;
  std::string out = dir / "child.out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return run;
  run.exited = eventually([&] { return waitpid(pid, &run.status, WNOHANG) == pid; }, 90s);
  if (!run.exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  auto bytes = audiotest::readAll(out);
  run.out.assign(bytes.begin(), bytes.end());
  return run;
}

TEST(PortAudioOutput, WithoutDevicesEveryOpenFailsClearly) {
  testing::TempDir dir;
  // ALSA's default device names a card no machine has. (A config with no
  // default at all trips an assertion inside PortAudio's device listing.)
  std::ofstream(dir / "alsa.conf") << "pcm.!default { type hw card 99 }\n"
                                      "ctl.!default { type hw card 99 }\n";
  auto run = runChild(dir, "DISABLED_WithoutDevicesChild",
                      {"ALSA_CONFIG_PATH=" + (dir / "alsa.conf"), "PULSE_SERVER=unix:" + (dir / "nobody-here")});
  ASSERT_TRUE(run.exited) << "opening without a device hangs";
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  EXPECT_NE(run.out.find("open error: open audio output: no default audio output device"), std::string::npos)
      << run.out;
}

// Run by the test below in a process of its own, started before its sound
// server: the first overlay finds no device, the next one, once the server
// is up, plays.
TEST(PortAudioOutput, DISABLED_LateSoundServerChild) {
  SoundOutput sound;
  sound.SetDevice(NewPortAudioDevice());
  auto clip = audiotest::wavBytes(kRate, 2, audiotest::toneFrames(kRate, {{440, 0.1, 0.5}}));
  auto first = sound.PlayOverlay(Context::Background(), clip);
  ASSERT_FALSE(first) << "played with no sound server";
  EXPECT_TRUE(first.error().Is(ErrorCode::Unavailable)) << first.error().Text();
  std::string start = std::string("bash '") + RADIO_SOURCE_DIR + "/scripts/sound-server' start >/dev/null 2>&1";
  ASSERT_EQ(std::system(start.c_str()), 0) << "the sound server did not start";
  auto second = sound.PlayOverlay(Context::Background(), clip);
  EXPECT_TRUE(second) << second.error().Text();
  std::printf("second overlay: %s\n", second ? "played" : second.error().Text().c_str());
}

// A radio started a moment before the sound server (at boot) finds it at
// its next try, not only after a restart.
TEST(PortAudioOutput, SoundServerThatStartsLaterIsFound) {
  testing::TempDir dir;
  // A server folder of its own, with a path short enough for its socket.
  char tmpl[] = "/tmp/radio-late.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string server = tmpl;
  auto run = runChild(dir, "DISABLED_LateSoundServerChild",
                      {"RADIO_PULSE_DIR=" + server, "PULSE_SERVER=unix:" + server + "/native",
                       "PULSE_RUNTIME_PATH=" + server + "/runtime", "PULSE_STATE_PATH=" + server + "/state"});
  std::string stop = "RADIO_PULSE_DIR='" + server + "' bash '" + RADIO_SOURCE_DIR +
                     "/scripts/sound-server' stop >/dev/null 2>&1; rm -rf '" + server + "'";
  EXPECT_EQ(std::system(stop.c_str()), 0);
  ASSERT_TRUE(run.exited) << "the child hangs";
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  EXPECT_NE(run.out.find("second overlay: played"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace radio
