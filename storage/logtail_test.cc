#include "storage/logtail.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

void writeFile(const std::string& path, const std::string& data) {
  ASSERT_TRUE(WriteFileAtomic(path, data, 0644));
}

std::string numberedLines(int from, int to, size_t width) {
  std::string s;
  for (int i = from; i <= to; ++i) {
    std::string n = std::to_string(i);
    s += std::string(width - n.size(), '0') + n + '\n';
  }
  return s;
}

TEST(DebugLogs, OnlyWhitelistedNamesOnceEach) {
  testing::TempDir tmp;
  writeFile(tmp / "session.log", "a\n");
  writeFile(tmp / "secret.txt", "k\n");
  auto entries = collectDebugLogs(tmp.Path(), {" Session.log ", "session.log", "../../../etc/passwd",
                                               "C:\\Logs\\SESSION.LOG", "../secret.txt", "usb.log.bak"});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "session.log");
  EXPECT_EQ(entries[0]["text"], "a\n");
}

TEST(DebugLogs, WindowsPathAndTrailingSlashReachTheWhitelistedFile) {
  EXPECT_EQ(sanitizeDebugLogName("C:\\Program Files\\Radio\\logs\\Bootstrap.LOG"), "bootstrap.log");
  EXPECT_EQ(sanitizeDebugLogName("/var/log/usb.log"), "usb.log");
  EXPECT_EQ(sanitizeDebugLogName(""), "");
  EXPECT_EQ(sanitizeDebugLogName(".."), "");
}

TEST(DebugLogs, NoNamesSendsTheWholeWhitelistInOrder) {
  testing::TempDir tmp;
  writeFile(tmp / "bootstrap.log", "2026-03-10T14:05:07Z start\n");
  std::filesystem::create_directory(tmp / "usb.log");  // a folder is not a log
  // A known modification time.
  struct timespec times[2] = {{1710090300, 0}, {1710090300, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp / "bootstrap.log").c_str(), times, 0), 0);

  auto entries = collectDebugLogs(tmp.Path(), {});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], nlohmann::json::parse(
                            R"({"name":"usb.log","exists":false,"size":0,"truncated":false,"text":""})"));
  EXPECT_EQ(entries[1], nlohmann::json::parse(
                            R"({"name":"session.log","exists":false,"size":0,"truncated":false,"text":""})"));
  EXPECT_EQ(entries[2], nlohmann::json::parse(R"({"name":"bootstrap.log","exists":true,"size":27,
      "mtime":"2024-03-10T17:05:00Z","truncated":false,"text":"2026-03-10T14:05:07Z start\n"})"));
}

TEST(DebugLogs, LargeFileStartsAtAWholeLineOfItsLast64KiB) {
  testing::TempDir tmp;
  // 200,000 bytes of 100-byte lines (fewer than 1,500 in 64 KiB), shifted by
  // a 5-byte head so that the 64 KiB boundary falls inside a line.
  std::string data = "head\n" + numberedLines(1, 1999, 99) + "12345";
  data.resize(200000, 'z');
  writeFile(tmp / "session.log", data);

  auto e = collectDebugLogFile(tmp.Path(), "session.log");
  EXPECT_EQ(e["exists"], true);
  EXPECT_EQ(e["size"], 200000);
  EXPECT_EQ(e["truncated"], true);
  std::string text = e["text"];
  EXPECT_LE(text.size(), kLogTailBytes);
  // The text is the file's end and begins right after a line feed.
  ASSERT_GT(text.size(), 60000u);
  size_t at = data.size() - text.size();
  EXPECT_EQ(data.substr(at), text);
  EXPECT_EQ(data[at - 1], '\n');
  EXPECT_GT(at, data.size() - kLogTailBytes);
}

struct TailCase {
  const char* name;
  std::string bytes;
  size_t byteLimit;
  size_t lineLimit;
  bool cut;
  std::string want;
  bool truncated;
};

TEST(DebugLogs, TailCuts) {
  const TailCase cases[] = {
      {"small file whole", "one\ntwo\n", 64, 10, false, "one\ntwo\n", false},
      {"no final line feed", "one\ntwo", 64, 10, false, "one\ntwo", false},
      {"byte cut drops the partial first line", "aaaa\nbbbb\ncccc\n", 12, 10, false, "bbbb\ncccc\n", true},
      {"read cut drops the partial first line", "aa\nbbbb\n", 64, 10, true, "bbbb\n", false},
      {"cut with no line feed keeps everything", "xxxxxxxx", 4, 10, false, "xxxx", true},
      {"cut whose only line feed is last keeps everything", "abc\n", 64, 10, true, "abc\n", false},
      {"line cut keeps the last lines and ends them", "1\n2\n3\n4", 64, 2, false, "3\n4\n", true},
      {"exactly the line limit is not truncated", "1\n2\n", 64, 2, false, "1\n2\n", false},
  };
  for (const auto& c : cases) {
    logTail t = tailLogBytes(c.bytes, c.byteLimit, c.lineLimit, c.cut);
    EXPECT_EQ(t.text, c.want) << c.name;
    EXPECT_EQ(t.truncated, c.truncated) << c.name;
  }
}

TEST(DebugLogs, ManyShortLinesKeepTheLast1500) {
  testing::TempDir tmp;
  std::string data = numberedLines(1, 3000, 4);  // 15,000 bytes
  writeFile(tmp / "usb.log", data);
  auto e = collectDebugLogFile(tmp.Path(), "usb.log");
  EXPECT_EQ(e["truncated"], true);
  EXPECT_EQ(e["text"], numberedLines(1501, 3000, 4));
}

TEST(DebugLogs, MasksKeysAndRepairsUtf8) {
  testing::TempDir tmp;
  writeFile(tmp / "session.log",
            "dial wss://r.example/ws?WSS_PSK=s3cr3t&x=1 ok\n"
            "url=a?psk=abc\tnext\n"
            "mypsk=zz Psk=yy\n"
            "bad \xff\xfe\xc3 bytes \xe2\x82\n");
  auto e = collectDebugLogFile(tmp.Path(), "session.log");
  EXPECT_EQ(e["text"],
            "dial wss://r.example/ws?WSS_PSK=*** ok\n"
            "url=a?psk=***\tnext\n"
            "mypsk=*** Psk=***\n"
            "bad \uFFFD bytes \uFFFD\n");
  EXPECT_EQ(e["text"].get<std::string>().find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace radio
