// The real BrisvaneRadio executable: single instance, start-up, and a clean
// stop on SIGTERM. Runs on the display and sound server of the test
// services.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/bootlog.h"
#include "storage/keys.h"
#include "storage/radio_db.h"
#include "testing/tempdir.h"

extern char** environ;

namespace radio {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds bound = std::chrono::seconds(90)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// One installation of the program in a folder of its own: the executable
// is linked in, so its folders and logs land beside it.
struct install {
  explicit install(const std::string& folder) : root(folder) {
    fs::create_directories(root);
    std::error_code ec;
    fs::create_hard_link(RADIO_EXE, exe(), ec);
    if (ec) fs::copy_file(RADIO_EXE, exe(), fs::copy_options::overwrite_existing);
  }
  std::string exe() const { return root + "/BrisvaneRadio"; }
  std::string bootLog() const { return readAll(root + "/logs/" + std::string(appVersion) + "/bootstrap.log"); }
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
    EXPECT_THAT(err, Not(HasSubstr("Sanitizer"))) << err;
    EXPECT_THAT(err, Not(HasSubstr("runtime error"))) << err;
  }

  testing::TempDir dir;
  std::map<std::string, std::string> env;
};

TEST_F(ProgramTest, StartsAndStopsCleanlyOnSigterm) {
  install a(dir / "a");
  running radio(a, {}, env);
  ASSERT_TRUE(radio.started());
  ASSERT_TRUE(eventually([&] { return a.bootLog().find("session uid=") != std::string::npos; })) << a.bootLog();
  radio.terminate();
  EXPECT_EQ(radio.wait(), 0) << a.stderrText();
  std::string log = a.bootLog();
  EXPECT_THAT(log, HasSubstr("start version=" + std::string(appVersion) + " pid="));
  EXPECT_THAT(log, HasSubstr("instance acquired"));
  EXPECT_THAT(log, HasSubstr("close: shutdown"));
  EXPECT_THAT(log, HasSubstr("close: gtk_main returned"));
  EXPECT_LT(log.find("close: gtk_main returned"), log.find("close: main returned"));
  expectClean(a);
  // radio.db was written back whole: it opens without repair.
  auto db = openRadioDB(a.root + "/state", exeMasterKey());
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_EQ(db->healed, "");
  db->db->Close();
}

TEST_F(ProgramTest, SecondLaunchShowsTheFirstAndExits) {
  install a(dir / "a"), b(dir / "b");
  running first(a, {}, env);
  ASSERT_TRUE(eventually([&] { return a.bootLog().find("instance acquired") != std::string::npos; }));
  running second(b, {}, env);
  EXPECT_EQ(second.wait(), 0) << b.stderrText();
  std::string log = b.bootLog();
  EXPECT_THAT(log, HasSubstr("start version="));
  EXPECT_THAT(log, HasSubstr("close: second instance lock still held, signaling show and exiting"));
  EXPECT_THAT(log, HasSubstr("close: second instance holds the lock"));
  EXPECT_THAT(log, HasSubstr("close: main returned"));
  EXPECT_THAT(log, Not(HasSubstr("instance acquired")));
  expectClean(b);
  first.terminate();
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(ProgramTest, UpdatedCopyWaitsForTheOldOneToQuit) {
  install a(dir / "a"), b(dir / "b");
  running old(a, {}, env);
  ASSERT_TRUE(eventually([&] { return a.bootLog().find("instance acquired") != std::string::npos; }));
  running next(b, {"--update-health", "n0nce"}, env);
  ASSERT_TRUE(eventually([&] { return b.bootLog().find("instance: waiting up to 1m30s for lock") != std::string::npos; }));
  EXPECT_THAT(b.bootLog(), Not(HasSubstr("instance acquired")));
  old.terminate();
  EXPECT_EQ(old.wait(), 0);
  ASSERT_TRUE(eventually([&] { return b.bootLog().find("instance acquired") != std::string::npos; })) << b.bootLog();
  // The new copy answered the updater's health check.
  EXPECT_THAT(b.bootLog(), HasSubstr("health ok nonce=n0nce version=" + std::string(appVersion)));
  next.terminate();
  EXPECT_EQ(next.wait(), 0) << b.stderrText();
  expectClean(b);
}

}  // namespace
}  // namespace radio
