#include "shell/instance.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/single_instance.h"
#include "storage/bootlog.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using ::testing::HasSubstr;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<int> openFds() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename()));
  return fds;
}

bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Every test takes its own lock name, so parallel runs never meet.
class InstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    id = "radio-test-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setenv("QVRADIO_INSTANCE_ID", id.c_str(), 1);
    setBootLogRoot(dir.Path());
  }
  void TearDown() override {
    unsetenv("QVRADIO_INSTANCE_ID");
    setBootLogRoot("");
  }
  std::string bootLog() { return readAll(dir / "bootstrap.log"); }

  testing::TempDir dir;
  std::string id;
  std::shared_ptr<InstanceBackend> backend = NewSocketInstanceBackend();
};

TEST_F(InstanceTest, SecondCopySignalsTheFirstAndEnds) {
  auto first = acquireInstance(*backend, Duration(0));
  ASSERT_TRUE(first.proceed);
  ASSERT_TRUE(first.holder);

  auto second = acquireInstance(*backend, Duration(0));
  EXPECT_FALSE(second.proceed);
  EXPECT_FALSE(second.holder);
  EXPECT_THAT(bootLog(), HasSubstr("close: second instance lock still held, signaling show and exiting"));
  // The first copy hears the request.
  auto [ctx, stop] = WithTimeout(Context::Background(), std::chrono::seconds(20));
  EXPECT_TRUE(first.holder->Shows()->Wait(ctx));

  // Released, the name is free for the next copy at once.
  first.holder->Close();
  first.holder->Close();
  auto third = acquireInstance(*backend, Duration(0));
  EXPECT_TRUE(third.proceed);
  EXPECT_TRUE(third.holder);
}

TEST_F(InstanceTest, HolderClosingFirstNeverKillsTheSignallingCopy) {
  // The holder closes each connection as soon as it accepts it, often
  // before the later copy has written: that must not end the later copy
  // with SIGPIPE (its exit status would no longer be 0).
  auto holder = acquireInstance(*backend, Duration(0));
  ASSERT_TRUE(holder.holder);
  for (int i = 0; i < 300; ++i) backend->SignalShow(id);
  auto [ctx, stop] = WithTimeout(Context::Background(), std::chrono::seconds(20));
  EXPECT_TRUE(holder.holder->Shows()->Wait(ctx));
}

TEST_F(InstanceTest, UpdateHealthStartWaitsForTheLock) {
  auto old = acquireInstance(*backend, Duration(0));
  ASSERT_TRUE(old.holder);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    old.holder->Close();
  });
  auto next = acquireInstance(*backend, std::chrono::seconds(30), std::chrono::milliseconds(10));
  releaser.join();
  EXPECT_TRUE(next.proceed);
  EXPECT_TRUE(next.holder);
  EXPECT_THAT(bootLog(), HasSubstr("instance: waiting up to 30s for lock"));
}

TEST_F(InstanceTest, UpdateHealthStartGivesUpAfterItsWait) {
  auto old = acquireInstance(*backend, Duration(0));
  ASSERT_TRUE(old.holder);
  auto next = acquireInstance(*backend, std::chrono::milliseconds(60), std::chrono::milliseconds(10));
  EXPECT_FALSE(next.proceed);
  auto [ctx, stop] = WithTimeout(Context::Background(), std::chrono::seconds(20));
  EXPECT_TRUE(old.holder->Shows()->Wait(ctx));
}

TEST_F(InstanceTest, DifferentIdsRunSideBySide) {
  auto a = acquireInstance(*backend, Duration(0));
  setenv("QVRADIO_INSTANCE_ID", (id + "-other").c_str(), 1);
  auto b = acquireInstance(*backend, Duration(0));
  EXPECT_TRUE(a.holder);
  EXPECT_TRUE(b.holder);
}

TEST_F(InstanceTest, LockIsClosedOnExec) {
  auto before = openFds();
  auto held = acquireInstance(*backend, Duration(0));
  ASSERT_TRUE(held.holder);
  int fresh = 0;
  for (int fd : openFds()) {
    if (before.contains(fd)) continue;
    ++fresh;
    EXPECT_TRUE(closeOnExec(fd)) << "fd " << fd;
  }
  EXPECT_GE(fresh, 1);
}

TEST_F(InstanceTest, IdWithNulRunsWithoutTheLock) {
  auto r = backend->Acquire(std::string_view("a\0b", 3), std::make_shared<ShowQueue>());
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().Is(radio::ErrorCode::Exists));
}

TEST(InstanceIDTest, BlankMeansTheProgramName) {
  struct row {
    const char* env;  // null: unset
    std::string want;
  };
  for (const row& r : std::vector<row>{{nullptr, "BrisvaneRadio"},
                                       {"", "BrisvaneRadio"},
                                       {" \t\n ", "BrisvaneRadio"},
                                       {"  loja-2 ", "loja-2"},
                                       {"../../etc", "../../etc"}}) {
    if (r.env) setenv("QVRADIO_INSTANCE_ID", r.env, 1);
    else unsetenv("QVRADIO_INSTANCE_ID");
    EXPECT_EQ(instanceID(), r.want) << (r.env ? r.env : "(unset)");
  }
  unsetenv("QVRADIO_INSTANCE_ID");
}

TEST(InstanceIDTest, SocketNameStaysWithinTheAddress) {
  // A path-like id is only a name in the abstract namespace; an overlong one
  // is folded into a digest, and different ids keep different names.
  EXPECT_EQ(instanceSocketName("../../etc", 1000), "brisvane-radio/1000/../../etc");
  std::string a(300, 'a'), b(300, 'b');
  EXPECT_LE(instanceSocketName(a, 1000).size(), 107u);
  EXPECT_NE(instanceSocketName(a, 1000), instanceSocketName(b, 1000));
  EXPECT_NE(instanceSocketName("x", 1000), instanceSocketName("x", 1001));
}

TEST(InstanceWaitTest, OnlyANonEmptyNonceWaits) {
  using namespace std::chrono_literals;
  struct row {
    std::vector<std::string> args;
    Duration want;
  };
  for (const row& r : std::vector<row>{
           {{"BrisvaneRadio"}, 0s},
           {{"BrisvaneRadio", "--update-health", "n0nce"}, 90s},
           {{"BrisvaneRadio", "--update-health", ""}, 0s},
           {{"BrisvaneRadio", "--update-health"}, 0s},
           {{"--update-health", "x"}, 0s},  // the program path is not an argument
           {{"BrisvaneRadio", "-v", "--update-health", "n", "--update-health", ""}, 90s},
       }) {
    EXPECT_EQ(instanceWaitFromArgs(r.args), r.want) << ::testing::PrintToString(r.args);
  }
}

}  // namespace
}  // namespace radio
