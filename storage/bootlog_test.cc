#include "storage/bootlog.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

// The root is process-wide; every test leaves the default behind.
struct RootGuard {
  ~RootGuard() { setBootLogRoot(""); }
};

Time fixedTime() {
  return Time::Date(2026, 3, 10, 14, 5, 7, 250000000, Zone::Fixed(-3 * 3600));
}

TEST(BootLog, WritesTimeAndMessageIntoTheRootFolder) {
  RootGuard guard;
  testing::TempDir tmp;
  std::string root = tmp / "logs/0.8.2-20260310-140507";
  setBootLogRoot(root);
  EXPECT_EQ(bootLogDir(), root);

  bootLogLine("start version=0.8.2 pid=42", fixedTime);
  // A line feed in the message is kept: the continuation line has no time.
  bootLogLine("close: quit\nsecond", [] { return Time::FromUnix(1773151507, 0, Zone::UTC()); });

  auto text = ReadFile(root + "/bootstrap.log");
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            "2026-03-10T14:05:07-03:00 start version=0.8.2 pid=42\n"
            "2026-03-10T14:05:07Z close: quit\nsecond\n");
}

TEST(BootLog, DefaultFolderIsBesideTheExecutable) {
  RootGuard guard;
  setBootLogRoot("");
  auto exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(bootLogDir(), (exe.parent_path() / "logs" / "0.8.2").string());
}

TEST(BootLog, UnwritableFolderLosesTheLineQuietly) {
  RootGuard guard;
  testing::TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "file", "x", 0644));
  setBootLogRoot(tmp / "file/below");
  bootLogLine("lost", fixedTime);
  bootLog("formatted {} {}", 1, "two");
  EXPECT_FALSE(std::filesystem::exists(tmp / "file/below"));
}

TEST(BootLog, ConcurrentLinesStayWhole) {
  RootGuard guard;
  testing::TempDir tmp;
  setBootLogRoot(tmp.Path());
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each line its own: identical ones would be counted, not written.
      for (int i = 0; i < 100; ++i) bootLog("t{} {} {}", t, i, payload);
    });
  }
  for (auto& th : threads) th.join();

  auto text = ReadFile(tmp / "bootstrap.log");
  ASSERT_TRUE(text);
  size_t lines = 0;
  size_t start = 0;
  while (start < text->size()) {
    size_t nl = text->find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text->substr(start, nl - start);
    // "<time> t<n> <i> <payload>"
    size_t sp = line.find(' ');
    ASSERT_NE(sp, std::string::npos);
    EXPECT_TRUE(ParseRFC3339(line.substr(0, sp)).has_value()) << line;
    EXPECT_EQ(line.substr(line.size() - payload.size() - 1), " " + payload);
    ++lines;
    start = nl + 1;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace radio
