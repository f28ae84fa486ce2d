#include "announce/usb_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

class UsbLog : public ::testing::Test {
protected:
  void SetUp() override { setBootLogRoot(dir.Path()); }
  void TearDown() override { setBootLogRoot(""); }
  radio::testing::TempDir dir;
};

TEST_F(UsbLog, AppendsLinesWithNanosecondsAndTheOffset) {
  Time at = Time::FromUnix(1700000000, 123456000, Zone::Fixed(-3 * 3600));
  usbLogLine("listener starting", [&] { return at; });
  usbLogLine("device list count=2", [&] { return at; });
  auto text = ReadFile(dir / "usb.log");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "2023-11-14T19:13:20.123456-03:00 listener starting\n"
            "2023-11-14T19:13:20.123456-03:00 device list count=2\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "usb.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(UsbLog, AnUnwritableFolderLosesTheLineQuietly) {
  ASSERT_TRUE(WriteFileAtomic(dir / "file", "x", 0644).has_value());
  setBootLogRoot(dir / "file/sub");  // a folder below a plain file cannot exist
  usbLog("fire {}", "b1");
  setBootLogRoot(dir.Path());
  usbLog("fire {}", "b2");
  auto text = ReadFile(dir / "usb.log");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(" fire b2\n"), std::string::npos);
  EXPECT_EQ(text->find("b1"), std::string::npos);
}

}  // namespace
}  // namespace radio
