#include "internal/update/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/update/job.h"
#include "internal/update/updater_log.h"
#include "testing/tempdir.h"

namespace update {
namespace {

using radio::testing::TempDir;

void put(const std::string& path, std::string_view data) { ASSERT_TRUE(radio::WriteFileAtomic(path, data, 0644)); }
std::string get(const std::string& path) { return radio::ReadFile(path).value_or("<missing>"); }
bool exists(const std::string& path) { return std::filesystem::exists(path); }

// SHA-256 of "hello".
const std::string kHello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

TEST(VerifyFile, SizeIsCheckedBeforeTheHashAndCaseIsIgnored) {
  TempDir dir;
  put(dir / "f", "hello");
  struct Case {
    std::string hash;
    int64_t size;
    std::string error;
  } cases[] = {
      {kHello, 5, ""},
      {kHello, 0, ""},
      {kHello, -1, ""},
      {"2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824", 5, ""},
      {kHello, 6, "tamanho 5 != 6"},
      {std::string(64, '0'), 6, "tamanho 5 != 6"},
      {std::string(64, '0'), 5, "sha256 não bate"},
  };
  for (const auto& c : cases) {
    auto r = VerifyFile(dir / "f", c.hash, c.size);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error) << c.hash << " " << c.size;
  }
  EXPECT_FALSE(VerifyFile(dir / "missing", kHello, 0));
}

TEST(ProtectedName, LastElementOnly) {
  for (auto p : {"state", "/x/STATE", "a/Radio.DB", "identity", "/i/device.uid", "x/Identity"})
    EXPECT_TRUE(ProtectedName(p)) << p;
  for (auto p : {"", "states", "/state/x", "radio.db.bak", "BrisvaneRadio"}) EXPECT_FALSE(ProtectedName(p)) << p;
}

TEST(NewNonce, ThirtyTwoHexCharacters) {
  std::string a = NewNonce(), b = NewNonce();
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(a, b);
}

TEST(WriteHealth, VersionAndLineFeedWithoutSiblingLeft) {
  TempDir dir;
  ASSERT_TRUE(WriteHealth(dir.Path(), "n1", "1.2.3"));
  EXPECT_EQ(get(HealthPath(dir.Path(), "n1")), "1.2.3\n");
  EXPECT_FALSE(exists(HealthPath(dir.Path(), "n1") + ".tmp"));
}

TEST(ReplaceFile, OntoMissingAndExistingTargets) {
  TempDir dir;
  put(dir / "new", "v2");
  ASSERT_TRUE(replaceFile(dir / "new", dir / "sub/prog"));
  EXPECT_EQ(get(dir / "sub/prog"), "v2");
  EXPECT_FALSE(exists(dir / "new"));

  put(dir / "new", "v3");
  ASSERT_TRUE(replaceFile(dir / "new", dir / "sub/prog"));
  EXPECT_EQ(get(dir / "sub/prog"), "v3");
  EXPECT_FALSE(exists(dir / "sub/prog.replaced"));
}

TEST(ReplaceFile, OldTargetIsBackWhenRenameAndCopyFail) {
  TempDir dir;
  put(dir / "prog", "old");
  // A missing source fails the rename and the copy alike.
  auto r = replaceFile(dir / "absent", dir / "prog");
  ASSERT_FALSE(r);
  EXPECT_EQ(get(dir / "prog"), "old");
  EXPECT_FALSE(exists(dir / "prog.replaced"));
}

TEST(ReplaceFile, CopiesWhenTheSourceCannotBeRenamed) {
  TempDir dir;
  put(dir / "prog", "old");
  // /proc files cannot be renamed into a normal folder; the copy fallback
  // still takes their content and leaves the source where it was.
  ASSERT_TRUE(replaceFile("/proc/self/comm", dir / "prog"));
  EXPECT_NE(get(dir / "prog"), "old");
  EXPECT_FALSE(exists(dir / "prog.replaced"));
}

TEST(CopyFile, FailureLeavesTargetAndNoTemporary) {
  TempDir dir;
  put(dir / "dst", "keep");
  EXPECT_FALSE(copyFile(dir / "absent", dir / "dst"));
  // A folder opens for reading but cannot be read as a file.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(copyFile(dir / "folder", dir / "dst"));
  EXPECT_EQ(get(dir / "dst"), "keep");
  EXPECT_FALSE(exists(dir / "dst.tmp"));

  put(dir / "src", "data");
  ASSERT_TRUE(copyFile(dir / "src", dir / "deep/dst"));
  EXPECT_EQ(get(dir / "deep/dst"), "data");
  EXPECT_EQ(get(dir / "src"), "data");
}

TEST(UpdaterLog, EachFileOnceAndEmptyNamesSkipped) {
  TempDir dir;
  WriteUpdaterLog(dir.Path(), {"1.2.0", "1.2.0", "", "."}, "phase backup");
  const std::string files[] = {dir / "logs/updater.log", dir / "state/updates/updater.log",
                               dir / "logs/1.2.0/updater.log"};
  for (const auto& f : files) {
    EXPECT_THAT(get(f), ::testing::MatchesRegex(
                            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2}) phase backup\n"))
        << f;
  }
  int folders = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "logs")) folders += e.is_directory();
  EXPECT_EQ(folders, 1);
}

TEST(JobFile, RoundTripWithEveryKeyAndLenientReading) {
  TempDir dir;
  Job job{"ready", 12, 12, "1.3.0", "12", "linux", "amd64", "bin", "https://x/y", 42, kHello,
          "/s/12-BrisvaneRadio", "BrisvaneRadio", "abc", "", "1.2.0"};
  ASSERT_TRUE(WriteJob(ReadyPath(dir.Path()), job));
  std::string text = get(ReadyPath(dir.Path()));
  EXPECT_EQ(text.back(), '}');
  EXPECT_THAT(text, ::testing::HasSubstr("\n  \"lastError\": \"\",\n"));
  EXPECT_LT(text.find("\"phase\""), text.find("\"previousVersion\""));
  struct stat st;
  ASSERT_EQ(::stat(ReadyPath(dir.Path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadJob(ReadyPath(dir.Path())).value_or(Job{}), job);

  put(dir / "extra.json", R"({"phase":"ready","other":1,"releaseSequence":3})");
  auto extra = ReadJob(dir / "extra.json");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->ReleaseSequence, 3);
  EXPECT_EQ(extra->Version, "");
  put(dir / "bad.json", R"({"releaseSequence":"12"})");
  EXPECT_FALSE(ReadJob(dir / "bad.json"));
  put(dir / "list.json", "[]");
  EXPECT_FALSE(ReadJob(dir / "list.json"));
}

}  // namespace
}  // namespace update
