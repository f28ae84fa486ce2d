#pragma once

// Tests of the real BrisvaneRadio executable: an installation in a folder of
// its own, a started process, and the environment every started program
// gets (the test services' display, no autostart, its own instance name).

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/linux/sound_monitor_test.h"
#include "playback/audio_fixtures_test.h"
#include "shell/programme_rig_test.h"
#include "storage/bootlog.h"
#include "testing/fake_server.h"
#include "testing/eventually.h"
#include "testing/tempdir.h"

extern char** environ;

namespace radio::programtest {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One installation of the program in a folder of its own: the executable
// is linked in, so its folders and logs land beside it.
struct install {
  explicit install(const std::string& folder, const std::string& program = RADIO_EXE) : root(folder) {
    fs::create_directories(root);
    std::error_code ec;
    fs::create_hard_link(program, exe(), ec);
    if (ec) fs::copy_file(program, exe(), fs::copy_options::overwrite_existing);
  }
  std::string exe() const { return root + "/BrisvaneRadio"; }
  std::string bootLog(std::string_view version = appVersion) const {
    return readAll(root + "/logs/" + std::string(version) + "/bootstrap.log");
  }
  std::string stderrText() const { return readAll(root + "/stderr.txt"); }
  std::string root;
};

class running {
public:
  running(const install& in, std::vector<std::string> args, std::map<std::string, std::string> env) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : all) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), in.exe());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string err = in.root + "/stderr.txt";
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~running() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  running(const running&) = delete;
  running& operator=(const running&) = delete;

  bool started() const { return pid_ > 0; }
  void terminate() { ::kill(pid_, SIGTERM); }
  // The exit status, or -1 when the process did not end within the bound.
  int wait(std::chrono::seconds bound = std::chrono::seconds(90)) {
    int status = 0;
    bool done = eventually(
        [&] {
          pid_t r = ::waitpid(pid_, &status, WNOHANG);
          return r == pid_;
        },
        bound);
    if (!done) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run the tests through scripts/test";
    env = {
        {"QVRADIO_INSTANCE_ID", "radio-program-test-" + std::to_string(::getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()},
        {"QVRADIO_NO_AUTOSTART", "1"},
        // The session dials a closed loopback port, never the built-in server.
        {"QVRADIO_WS_URL", "ws://127.0.0.1:1/"},
        {"XDG_CONFIG_HOME", dir / "xdg-config"},
        {"XDG_DATA_HOME", dir / "xdg-data"},
        {"XDG_RUNTIME_DIR", dir / "xdg-runtime"},
        {"HOME", dir / "home"},
        // Sanitizer reports from the toolkit's own caches are not ours.
        {"LSAN_OPTIONS", "suppressions=" + std::string(RADIO_LSAN_SUPPRESSIONS)},
    };
    fs::create_directories(dir / "xdg-runtime");
    fs::permissions(dir / "xdg-runtime", fs::perms::owner_all);
    fs::create_directories(dir / "home");
  }

  static void expectClean(const install& in) {
    std::string err = in.stderrText();
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("Sanitizer"))) << err;
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("runtime error"))) << err;
  }

  testing::TempDir dir;
  std::map<std::string, std::string> env;
};

// The radio with its server: registers, receives its programme, caches the
// media, plays it out of the default output (the test sound server's null
// sink, whose monitor is recorded), reports its plays; and, started again
// with the server gone, plays the programme it stored.
class RadioWithItsServer : public ProgramTest {
protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
        << "no sound server reachable: run the tests through scripts/test";
    // As the real server does: every play-log batch acknowledged whole.
    ASSERT_TRUE(server.Start(json{{"replies",
                                   {{"playback_logs",
                                     json::array({{{"type", "playback_logs_ack"}, {"logIds", "$logIds"}}})}}}}));
    env["QVRADIO_WS_URL"] = server.URL("ws");
  }

  // Serves the programme once the radio has registered; false when it did
  // not within the bound.
  bool serveWhenRegistered() {
    bool registered = server.WaitFor([](const json& records) {
      for (const auto& r : records)
        if (r.value("type", "") == "register") return true;
      return false;
    }, std::chrono::seconds(90));
    if (!registered) return false;
    serveProgramme(server.Messages("register")[0].value("hardwareUUID", ""));
    return true;
  }

  // One tone per media id, 2.5 s each, as the server's programme, its media
  // on the file host `listener`.
  void serveProgramme(const std::string& uid, std::string_view listener = "http") {
    std::vector<programmetest::medium> media;
    for (const auto& [id, m] : tones) {
      media.push_back({id, m.kind, audiotest::mp3Bytes(soundtest::kRate,
                                                       audiotest::toneFrames(soundtest::kRate, {{m.hz, 2.5, 0.5}}))});
    }
    programmetest::serveProgramme(server, uid, dir / "media", media, listener);
  }

  // The play-log rows the server received, oldest first, by row id.
  std::vector<json> reportedPlays() {
    std::map<int64_t, json> rows;
    for (const auto& batch : server.Messages("playback_logs"))
      for (const auto& row : batch.value("logs", json::array())) rows[row.value("id", int64_t{0})] = row;
    std::vector<json> out;
    for (auto& [id, row] : rows) out.push_back(row);
    return out;
  }

  // The known tones heard in the recording, in order, each long enough to
  // be an item rather than a blip.
  std::vector<double> heardTones(const soundtest::recorder& rec) {
    std::vector<double> known;
    for (const auto& [id, m] : tones) known.push_back(m.hz);
    std::vector<double> heard;
    for (const auto& run : audiotest::toneRuns(rec.frames(), soundtest::kRate, known))
      if (run.hz != 0 && run.windows >= 8) heard.push_back(run.hz);
    return heard;
  }

  struct media {
    double hz;
    std::string kind;
  };
  const std::map<int64_t, media> tones{{101, {440, "music"}}, {102, {660, "music"}}, {103, {990, "music"}},
                                       {201, {1320, "spot"}}};
  radio::testing::FakeServer server;
};

}  // namespace radio::programtest
