// A writer killed at random moments must never lose a write that returned,
// never leave a database that fails its check, and never leave the plain
// database on disk as radio.db; nor may the restart after a power cut, which
// finds radio.db and a working copy it must not trust.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"
#include "testing/test_key.h"

namespace radio {
namespace {

using testing::TestKey;

std::string rowName(int round, int i) { return fmt::format("r{}-{}", round, i); }

// The child: writes rows until it is killed, reporting each returned write.
[[noreturn]] void writer(const std::string& dir, int round, int out) {
  auto opened = openRadioDB(dir, TestKey());
  if (!opened) _exit(3);
  auto& db = opened->db;
  db->SetDeviceUID("DEV0001");
  for (int i = 0; i < 100000; ++i) {
    auto r = db->Server().PutSnapshot(rowName(round, i), "", std::string(200, static_cast<char>('a' + i % 26)), "DEV0001");
    if (!r) _exit(4);
    if (::write(out, &i, sizeof i) != sizeof i) _exit(5);
  }
  _exit(0);
}

// 120 rounds in all, in shards of 20 on a database of their own: each shard
// is a test of its own, so the shards run side by side.
constexpr int kRounds = 120;
constexpr int kShards = 6;

class RadioDBCrash : public ::testing::TestWithParam<int> {};

TEST_P(RadioDBCrash, KilledWriterLosesNoReturnedWrite) {
  testing::TempDir dir;
  const std::string state = dir / "state";
  const int shard = GetParam();
  const int first = shard * kRounds / kShards, last = (shard + 1) * kRounds / kShards;
  std::mt19937 rng(20261217 + shard);
  std::set<std::string> returned;

  for (int round = first; round < last; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(state, round, fds[1]);
    }
    ::close(fds[1]);

    // Let a few writes return, then kill the writer somewhere inside the next.
    // A shard starts with no database: its first round lets at least one
    // write return, so that there is a radio.db to check.
    int wantReports = std::uniform_int_distribution<int>(round == first ? 1 : 0, 6)(rng);
    int got = 0, idx = 0;
    while (got < wantReports && ::read(fds[0], &idx, sizeof idx) == sizeof idx) {
      returned.insert(rowName(round, idx));
      ++got;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(rng)));
    ::kill(pid, SIGKILL);
    while (::read(fds[0], &idx, sizeof idx) == sizeof idx) returned.insert(rowName(round, idx));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own, status " << status;

    // radio.db alone must already hold every write that returned.
    auto sealed = ReadFile(state + "/radio.db");
    ASSERT_TRUE(sealed) << "round " << round;
    ASSERT_EQ(sealed->find("SQLite format 3"), std::string::npos);
    {
      auto copy = dbtest::OpenSealedCopy(state, dir / "copy.db");
      ASSERT_TRUE(copy) << "round " << round;
      sql::Stmt check(*copy, "PRAGMA integrity_check");
      ASSERT_TRUE(check.Step().value_or(false));
      ASSERT_EQ(check.Text(0), "ok") << "round " << round;
      sql::Stmt count(*copy, "SELECT COUNT(*) FROM snapshot");
      ASSERT_TRUE(count.Step().value_or(false));
      ASSERT_GE(count.Int(0), static_cast<int64_t>(returned.size())) << "round " << round;
      for (const auto& name : returned) {
        sql::Stmt one(*copy, "SELECT 1 FROM snapshot WHERE endpoint = ?1");
        one.Bind(1, name);
        ASSERT_TRUE(one.Step().value_or(false)) << name << " lost from radio.db in round " << round;
      }
    }
    ::unlink((dir / "copy.db").c_str());

    // And the database reopens whole, from the crash-left working copy or,
    // when the system restarted since (a power cut), from radio.db alone.
    if (round % 3 == 1) {
      ASSERT_TRUE(WriteFileAtomic(state + "/.radio.live.boot", "a boot long over", 0600));
    }
    auto opened = openRadioDB(state, TestKey());
    ASSERT_TRUE(opened) << opened.error().Text();
    ASSERT_EQ(opened->healed, "") << "round " << round;
    for (const auto& name : returned) {
      ASSERT_TRUE(opened->db->Server().GetSnapshot(name)) << name << " lost after reopening in round " << round;
    }
    // Every other round restarts from radio.db alone.
    if (round % 2 == 0) opened->db->Close();
  }
  EXPECT_GT(returned.size(), static_cast<size_t>(last - first)) << "the writer barely wrote";
}

INSTANTIATE_TEST_SUITE_P(Rounds, RadioDBCrash, ::testing::Range(0, kShards));

}  // namespace
}  // namespace radio
