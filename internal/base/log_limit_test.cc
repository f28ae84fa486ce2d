#include "internal/base/log_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

// The logs' clock, moved by hand for the length of a test.
struct manualLogClock {
  std::chrono::steady_clock::time_point now{};
  manualLogClock() {
    SetLogClockForTest([this] { return now; });
  }
  ~manualLogClock() { SetLogClockForTest(nullptr); }
};

TEST(RepeatFilter, WritesABurstThenOneLineAWindowWithTheCount) {
  manualLogClock clock;
  RepeatFilter f(10min, 3, 256, 40min);
  std::vector<std::optional<int64_t>> got;
  // One line a second for two hours.
  for (int s = 0; s < 120 * 60; ++s) {
    got.push_back(f.Admit("handoff skip"));
    clock.now += 1s;
  }
  std::vector<std::pair<int, int64_t>> written;
  for (int s = 0; s < static_cast<int>(got.size()); ++s) {
    if (got[s]) written.emplace_back(s, *got[s]);
  }
  // Three at once, then one at each window's end carrying the count of the
  // window, without a new burst; the windows grow from 10 to 20 to 40
  // minutes and stay there.
  std::vector<std::pair<int, int64_t>> want{{0, 0}, {1, 0}, {2, 0}, {600, 597}, {1800, 1199}, {4200, 2399}, {6600, 2399}};
  EXPECT_EQ(written, want);
}

TEST(RepeatFilter, LinesCountApartAndAQuietLineStartsAfresh) {
  manualLogClock clock;
  RepeatFilter f(10min, 1);
  EXPECT_EQ(f.Admit("a"), 0);
  EXPECT_EQ(f.Admit("b"), 0);
  EXPECT_EQ(f.Admit("a"), std::nullopt);
  clock.now += 10min;
  EXPECT_EQ(f.Admit("a"), 1);
  // Quiet for a window: written again with nothing left out, and a new
  // burst is open.
  clock.now += 21min;  // the window after a count is twice as long
  EXPECT_EQ(f.Admit("a"), 0);
  EXPECT_EQ(f.Admit("a"), std::nullopt);
  EXPECT_EQ(RepeatNote(0), "");
  EXPECT_EQ(RepeatNote(7), " (and 7 more like this left out)");
}

TEST(RepeatFilter, AFullTableForgetsTheOldestLine) {
  manualLogClock clock;
  RepeatFilter f(10min, 1, 2);
  EXPECT_EQ(f.Admit("a"), 0);
  clock.now += 1s;
  EXPECT_EQ(f.Admit("b"), 0);
  EXPECT_EQ(f.Admit("c"), 0);  // "a" is forgotten
  EXPECT_EQ(f.Admit("b"), std::nullopt);
  EXPECT_EQ(f.Admit("a"), 0);
}

TEST(AppendRotating, KeepsOneOlderGenerationUnderTheCap) {
  testing::TempDir dir;
  const std::string path = dir / "x.log";
  const std::string line(100, 'x');
  for (int i = 0; i < 1000; ++i) AppendRotating(path, line + std::to_string(i % 10) + "\n", 1000);
  auto now = ReadFile(path);
  auto older = ReadFile(path + ".1");
  ASSERT_TRUE(now && older);
  EXPECT_LE(now->size(), 1000u);
  EXPECT_LE(older->size(), 1000u);
  EXPECT_GE(older->size(), 900u);
  // Whole lines, the newest last.
  EXPECT_TRUE(now->ends_with(line + "9\n"));
  EXPECT_EQ(now->size() % 102, 0u);
  EXPECT_EQ(older->size() % 102, 0u);
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ProcessLog, RepeatedLinesAreCountedNotWritten) {
  manualLogClock clock;
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  for (int s = 0; s < 601; ++s) {
    LogLine("update", "update.handoff_skip map[error:updater ausente]");
    clock.now += 1s;
  }
  LogLine("update", "other");
  SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "update: update.handoff_skip map[error:updater ausente] (and 595 more like this left out)");
  EXPECT_EQ(lines[6], "update: other");
}

// A launcher that sends stderr to a file: that file is capped too.
TEST(ProcessLog, AFileBehindStderrIsRotatedAtItsCap) {
  testing::TempDir dir;
  const std::string path = dir / "radio.err";
  int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::fflush(stderr);
  ::dup2(fd, 2);
  ::close(fd);
  const std::string pad(90, '.');
  for (int i = 0; i < 60000; ++i) LogLine("test", pad + std::to_string(i));  // about 6 MB, every line new
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  auto now = ReadFile(path);
  auto older = ReadFile(path + ".1");
  ASSERT_TRUE(now && older);
  EXPECT_LE(static_cast<int64_t>(older->size()), kProcessLogCap);
  EXPECT_GT(static_cast<int64_t>(older->size()), kProcessLogCap - 200);
  EXPECT_LE(static_cast<int64_t>(now->size()), kProcessLogCap);
  EXPECT_TRUE(now->ends_with(pad + "59999\n"));
  EXPECT_TRUE(older->starts_with("test: " + pad + "0\n"));
}

}  // namespace
}  // namespace radio
