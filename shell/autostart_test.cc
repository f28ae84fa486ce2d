#include "shell/autostart.h"

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/exe.h"
#include "internal/base/file.h"
#include "platform/linux/xdg_shortcuts.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using ::testing::HasSubstr;

// Points the XDG folders at a temporary home for one test.
class AutostartTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    unsetenv("QVRADIO_NO_AUTOSTART");
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  std::string startupEntry() const { return dir / "config/autostart/BrisvaneRadio.desktop"; }
  std::string menuEntry() const { return dir / "data/applications/Brisvane-Radio.desktop"; }
  std::string target(const std::string& path) {
    auto t = store->ReadTarget(path);
    EXPECT_TRUE(t.has_value());
    return t ? t->first : "";
  }

  testing::TempDir dir;
  std::shared_ptr<ShortcutStore> store = NewXDGShortcutStore();
};

TEST_F(AutostartTest, CreatesKeepsAndUpdatesEntries) {
  std::string exe = dir / "install/BrisvaneRadio";
  ASSERT_TRUE(MakeDirs(dir / "install"));

  // Create: neither folder exists yet.
  ASSERT_TRUE(syncUserAutostart(*store, exe));
  ASSERT_TRUE(syncUserStartMenu(*store, exe));
  EXPECT_EQ(target(startupEntry()), exe);
  EXPECT_EQ(target(menuEntry()), exe);
  auto text = ReadFile(menuEntry());
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("Name=Brisvane - Radio\n"));
  EXPECT_THAT(*text, HasSubstr("Path=" + dir / "install" + "\n"));

  // Keep: an entry that already starts this program is not rewritten, even
  // when written another way (".." in the path).
  std::string other = "[Desktop Entry]\nExec=\"" + dir / "install/../install/BrisvaneRadio" + "\"\n# mine\n";
  ASSERT_TRUE(WriteFileAtomic(startupEntry(), other, 0644));
  ASSERT_TRUE(syncUserAutostart(*store, exe));
  EXPECT_EQ(*ReadFile(startupEntry()), other);

  // Update: a moved installation is corrected.
  std::string moved = dir / "moved/BrisvaneRadio";
  ASSERT_TRUE(syncUserAutostart(*store, moved));
  EXPECT_EQ(target(startupEntry()), moved);
}

TEST_F(AutostartTest, DecisionComparesPathsExactly) {
  std::string exe = dir / "BrisvaneRadio";
  ASSERT_TRUE(WriteFileAtomic(exe, "", 0755));
  std::filesystem::create_symlink(exe, dir / "link");
  struct row {
    bool exists;
    std::string target;
    AutostartAction want;
  };
  for (const row& r : std::vector<row>{
           {false, "", AutostartAction::create},
           {true, exe, AutostartAction::ok},
           {true, "  " + exe + " ", AutostartAction::ok},
           {true, dir / "link", AutostartAction::ok},  // links resolved
           {true, dir / "brisvaneradio", AutostartAction::update},  // case counts on Linux
           {true, "", AutostartAction::update},
       }) {
    EXPECT_EQ(actionName(decideAutostart(r.exists, r.target, exe)), actionName(r.want)) << r.target;
  }
}

TEST_F(AutostartTest, ExecLinesRoundTripAwkwardPaths) {
  for (std::string exe : {"/opt/radio/BrisvaneRadio", "/opt/my radio/Brisvane \"R\"", "/opt/100%/$HOME/`x`\\y"}) {
    std::string path = dir / "e.desktop";
    ASSERT_TRUE(store->Write(path, "BrisvaneRadio", exe));
    EXPECT_EQ(target(path), exe);
  }
  EXPECT_EQ(desktopExecTarget("/usr/bin/other --flag"), "/usr/bin/other");
}

TEST_F(AutostartTest, MissingEntryIsNotAnError) {
  auto t = store->ReadTarget(dir / "none.desktop");
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->second);
}

TEST_F(AutostartTest, SkippedByTheVariableOrADevelopmentMarker) {
  EXPECT_FALSE(skipAutostart(dir.Path()));
  setenv("QVRADIO_NO_AUTOSTART", "0", 1);  // any value turns it off
  EXPECT_TRUE(skipAutostart(dir.Path()));
  ensureUserAutostart(*store);
  EXPECT_FALSE(std::filesystem::exists(startupEntry()));
  unsetenv("QVRADIO_NO_AUTOSTART");
  ASSERT_TRUE(WriteFileAtomic(dir / "devel_device.mark", "", 0644));
  EXPECT_TRUE(skipAutostart(dir.Path()));
}

TEST_F(AutostartTest, StartUpkeepPointsBothEntriesAtTheRunningProgram) {
  ensureUserAutostart(*store);
  auto exe = currentExe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(target(startupEntry()), *exe);
  EXPECT_EQ(target(menuEntry()), *exe);
}

}  // namespace
}  // namespace radio
