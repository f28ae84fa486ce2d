#include "storage/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class AppPathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x != nullptr) savedXdg_ = x;
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  }
  void TearDown() override {
    if (savedXdg_) {
      ::setenv("XDG_CONFIG_HOME", savedXdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  testing::TempDir tmp;
  std::optional<std::string> savedXdg_;
};

TEST_F(AppPathsTest, RootIsTheRealFolderOfTheExecutable) {
  ASSERT_TRUE(MakeDirs(tmp / "install"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "install/radio", "", 0755));
  ASSERT_EQ(::symlink((tmp / "install/radio").c_str(), (tmp / "link").c_str()), 0);
  auto p = resolveAppPathsFor(tmp / "link");
  ASSERT_TRUE(p) << p.error().Text();
  char real[PATH_MAX];
  ASSERT_NE(::realpath((tmp / "install").c_str(), real), nullptr);
  EXPECT_EQ(p->root, std::string(real));
  EXPECT_EQ(p->identity, std::string(real) + "/identity");
  EXPECT_EQ(p->state, std::string(real) + "/state");
  EXPECT_TRUE(isDir(p->identity));
  EXPECT_TRUE(isDir(p->state));
}

TEST_F(AppPathsTest, FolderThatCannotBeMadeIsAnError) {
  ASSERT_TRUE(MakeDirs(tmp / "install"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "install/identity", "a file in the way", 0644));
  EXPECT_FALSE(resolveAppPathsFor(tmp / "install/radio"));
}

TEST_F(AppPathsTest, LegacyFolderIsImportedOnceWithoutOverwriting) {
  std::string legacy = tmp / "config/shelfwave";
  ASSERT_TRUE(MakeDirs(legacy + "/media"));
  ASSERT_TRUE(MakeDirs(legacy + "/cache"));
  ASSERT_TRUE(WriteFileAtomic(legacy + "/media.key", std::string(32, 'k'), 0600));
  ASSERT_TRUE(WriteFileAtomic(legacy + "/config.json", "{\"fadeUpMs\":1200}", 0644));
  ASSERT_TRUE(WriteFileAtomic(legacy + "/media/1.qvr", "container", 0600));
  // This install already has its own key: it must stay.
  ASSERT_TRUE(MakeDirs(tmp / "install/identity"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "install/identity/media.key", "mine", 0600));

  auto p = resolveAppPathsFor(tmp / "install/radio");
  ASSERT_TRUE(p);
  EXPECT_EQ(*ReadFile(p->identity + "/media.key"), "mine");
  EXPECT_EQ(*ReadFile(p->state + "/config.json"), "{\"fadeUpMs\":1200}");
  EXPECT_EQ(*ReadFile(p->state + "/media/1.qvr"), "container");
  EXPECT_TRUE(isDir(p->state + "/cache"));
  EXPECT_FALSE(isDir(legacy + "/media")) << "media is moved, not copied";
  EXPECT_TRUE(isDir(legacy)) << "the legacy folder stays";

  // A later start changes nothing, even when the legacy folder changed.
  ASSERT_TRUE(WriteFileAtomic(legacy + "/config.json", "{}", 0644));
  ASSERT_TRUE(resolveAppPathsFor(tmp / "install/radio"));
  EXPECT_EQ(*ReadFile(p->state + "/config.json"), "{\"fadeUpMs\":1200}");
}

TEST_F(AppPathsTest, UserConfigFolderFollowsTheEnvironment) {
  EXPECT_EQ(userConfigDir(), tmp / "config");
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    EXPECT_EQ(userConfigDir(), std::string(home) + "/.config");
  }
}

}  // namespace
}  // namespace radio
