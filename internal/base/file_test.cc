#include "internal/base/file.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/tempdir.h"

namespace radio {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(File, AtomicReplaceWritesModeAndLeavesNoSibling) {
  testing::TempDir dir;
  std::string path = dir / "config.json";
  ASSERT_TRUE(WriteFileAtomic(path, "old", 0644));
  ASSERT_TRUE(WriteFileAtomic(path, "new content", 0600, ".partial"));
  EXPECT_EQ(*ReadFile(path), "new content");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(fs::exists(path + ".partial"));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(File, FailedReplaceKeepsOldFileAndRemovesSibling) {
  testing::TempDir dir;
  // The target is a non-empty folder: the rename must fail.
  std::string path = dir / "target";
  ASSERT_TRUE(MakeDirs(path + "/inside"));
  auto r = WriteFileAtomic(path, "data", 0644);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("rename"), std::string::npos);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_TRUE(fs::is_directory(path + "/inside"));

  // A missing folder fails at create time, naming the file.
  auto r2 = WriteFileAtomic(dir / "missing/file", "x", 0644);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().Code(), ErrorCode::NotFound);
}

TEST(File, ReadAndMakeDirs) {
  testing::TempDir dir;
  auto missing = ReadFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), ErrorCode::NotFound);
  ASSERT_TRUE(MakeDirs(dir / "a/b/c"));
  ASSERT_TRUE(MakeDirs(dir / "a/b/c"));
  EXPECT_EQ(modeOf(dir / "a/b") & 0755, 0755u);
  ASSERT_TRUE(WriteFileAtomic(dir / "a/file", "x", 0644));
  EXPECT_FALSE(MakeDirs(dir / "a/file"));
}


TEST(File, ReplaceKeepsThePreviousFileUnderItsOwnName) {
  testing::TempDir dir;
  std::string path = dir / "radio.db", prev = dir / "radio.db.prev";
  ASSERT_TRUE(WriteFileAtomicKeepingPrevious(path, "one", 0600, ".partial", prev));
  EXPECT_FALSE(fs::exists(prev)) << "nothing was replaced";
  ASSERT_TRUE(WriteFileAtomicKeepingPrevious(path, "two", 0600, ".partial", prev));
  ASSERT_TRUE(WriteFileAtomicKeepingPrevious(path, "three", 0600, ".partial", prev));
  EXPECT_EQ(*ReadFile(path), "three");
  EXPECT_EQ(*ReadFile(prev), "two");
  EXPECT_EQ(modeOf(prev), 0600u);
  EXPECT_FALSE(fs::exists(prev + ".partial"));
  EXPECT_FALSE(fs::exists(path + ".partial"));
}

}  // namespace
}  // namespace radio
