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
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/sound_monitor_test.h"
#include "playback/audio_fixtures_test.h"
#include "playback/sound_output.h"
#include "storage/radiolog.h"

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

// The PortAudio output behind the sound path, with a session trace of its
// own to read what it said.
struct tracedSound {
  testing::TempDir dir;
  RadioLog trace = NewRadioLog(dir.Path(), "uid").value_or(RadioLog());
  SoundOutput sound;
  tracedSound() {
    sound.SetDevice(NewPortAudioDevice());
    sound.SetTrace(trace);
  }
  std::string sessionLog() const {
    auto text = audiotest::readAll(trace.Dir() + "/session.log");
    return std::string(text.begin(), text.end());
  }
};

// Run by the test below in a process of its own, where ALSA knows no device
// and no sound server answers.
TEST(PortAudioOutput, DISABLED_WithoutDevicesChild) {
  tracedSound t;
  ASSERT_TRUE(t.trace);
  SoundOutput& sound = t.sound;
  auto clip = audiotest::wavBytes(kRate, 2, audiotest::toneFrames(kRate, {{440, 0.1, 0.5}}));
  for (int i = 0; i < 3; ++i) {
    auto r = sound.PlayOverlay(Context::Background(), clip);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrorCode::Unavailable));
    std::printf("open error: %s\n", r.error().Text().c_str());
  }
  EXPECT_FALSE(sound.IsOpen());
  std::string log = t.sessionLog();
  int said = 0;
  for (size_t p = 0; (p = log.find("playback.no_output error=no sound output: ", p)) != std::string::npos; ++p) ++said;
  std::printf("said why: %d\n", said);
}

// The outcome of a test of this program run in a process of its own.
struct childRun {
  bool exited = false;
  int status = 0;
  std::string out;  // what it wrote to its standard output
  std::string err;  // and to its standard error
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
  std::string out = dir / "child.out", err = dir / "child.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  bytes = audiotest::readAll(err);
  run.err.assign(bytes.begin(), bytes.end());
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
  // Why there is no sound is said once, however many tries fail for it.
  EXPECT_NE(run.out.find("said why: 1\n"), std::string::npos) << run.out;
  // What the sound libraries print goes through the process log.
  size_t noOutput = 0;
  for (size_t from = 0; from < run.err.size();) {
    size_t nl = run.err.find('\n', from);
    if (nl == std::string::npos) nl = run.err.size();
    std::string line = run.err.substr(from, nl - from);
    EXPECT_TRUE(line.starts_with("audio: ")) << line;
    if (line.starts_with("audio: no sound output: ")) ++noOutput;
    from = nl + 1;
  }
  EXPECT_EQ(noOutput, 1u) << run.err;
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

// A sound server of this test's own, so that stopping it holds no other
// test's sound: its folder, its address in this process's environment, and
// its end (continued first, should the test stop early) on scope exit.
class ownSoundServer {
public:
  ownSoundServer() {
    char tmpl[] = "/tmp/radio-frz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    ::setenv("RADIO_PULSE_DIR", dir_.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir_ + "/runtime").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (dir_ + "/state").c_str(), 1);
    std::string start = std::string("bash '") + RADIO_SOURCE_DIR + "/scripts/sound-server' start >/dev/null 2>&1";
    if (std::system(start.c_str()) != 0) return;
    auto pid = audiotest::readAll(dir_ + "/runtime/pid");
    pid_ = std::atoi(std::string(pid.begin(), pid.end()).c_str());
  }
  ~ownSoundServer() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    if (dir_.empty()) return;
    std::string stop = std::string("bash '") + RADIO_SOURCE_DIR + "/scripts/sound-server' stop >/dev/null 2>&1; rm -rf '" +
                       dir_ + "'";
    (void)std::system(stop.c_str());
  }
  pid_t pid() const { return pid_; }

private:
  std::string dir_;
  pid_t pid_ = 0;
};

// A sound server that is stopped, not dead, takes no samples and answers
// nothing: the overlay playing on it fails once the output took nothing for
// 5 s, a new one fails to open instead of hanging, and once the server runs
// again the sound plays again.
TEST(PortAudioOutput, AFrozenSoundServerFailsTheOverlayAndPlaysAgainOnceItAnswers) {
  ownSoundServer server;
  ASSERT_GT(server.pid(), 0) << "the test's own sound server did not start";

  tracedSound t;
  ASSERT_TRUE(t.trace);
  SoundOutput& sound = t.sound;
  auto shortClip = audiotest::wavBytes(kRate, 2, audiotest::toneFrames(kRate, {{440, 0.2, 0.5}}));
  ASSERT_TRUE(sound.PlayOverlay(Context::Background(), shortClip)) << "nothing plays before the freeze";

  auto longClip = audiotest::wavBytes(kRate, 2, audiotest::toneFrames(kRate, {{440, 60, 0.5}}));
  auto playing = std::async(std::launch::async, [&] { return sound.PlayOverlay(Context::Background(), longClip); });
  // Should a wait below fail, the server runs again before the future's end
  // waits for its call.
  struct resumeFirst {
    pid_t pid;
    ~resumeFirst() { ::kill(pid, SIGCONT); }
  } resumePlaying{server.pid()};
  ASSERT_TRUE(eventually([&] { return sound.IsOpen(); }));
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);

  ASSERT_EQ(playing.wait_for(60s), std::future_status::ready) << "the overlay still waits on a stopped server";
  auto ended = playing.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(ErrorCode::Unavailable)) << ended.error().Text();
  EXPECT_NE(ended.error().Text().find("audio output lost"), std::string::npos) << ended.error().Text();

  // While it stays stopped, an announcement fails instead of holding its caller.
  auto next = std::async(std::launch::async, [&] { return sound.PlayOverlay(Context::Background(), shortClip); });
  resumeFirst resumeNext{server.pid()};
  ASSERT_EQ(next.wait_for(60s), std::future_status::ready) << "an open on a stopped server never ends";
  auto refused = next.get();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorCode::Unavailable)) << refused.error().Text();

  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
  Result<> again = Fail("not tried");
  EXPECT_TRUE(eventually([&] {
    again = sound.PlayOverlay(Context::Background(), shortClip);
    return again.has_value();
  }, 60s)) << again.error().Text();

  std::string text = t.sessionLog();
  // Why there was no sound is said once, and that it came back.
  EXPECT_NE(text.find("playback.no_output"), std::string::npos) << text;
  EXPECT_NE(text.find("playback.output_open"), std::string::npos) << text;
}

}  // namespace
}  // namespace radio
