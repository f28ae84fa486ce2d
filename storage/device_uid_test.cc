#include "storage/device_uid.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "storage/keys.h"
#include "storage/wrap.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

class DeviceUID : public ::testing::Test {
protected:
  void SetUp() override { ::unsetenv("QVRADIO_DEVICE_UID"); }
  void TearDown() override { ::unsetenv("QVRADIO_DEVICE_UID"); }
  std::string path() const { return dir / "device.uid"; }
  std::string read() const { return ReadFile(path()).value_or("<missing>"); }
  testing::TempDir dir;
};

TEST_F(DeviceUID, MintsOnceAndKeepsIt) {
  auto uid = loadOrCreateUID(dir.Path(), false);
  ASSERT_TRUE(uid) << uid.error().Text();
  ASSERT_EQ(uid->size(), 8u);
  for (char c : *uid) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << *uid;

  std::string blob = read();
  ASSERT_EQ(blob.size(), 9u + 36u);
  EXPECT_EQ(*unwrapBytes(blob, exeMasterKey()), *uid + "\n");
  struct stat st;
  EXPECT_NE(::stat((path() + ".partial").c_str(), &st), 0);

  auto again = loadOrCreateUID(dir.Path(), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *uid);
}

TEST_F(DeviceUID, PlainFileOfOlderInstallIsKeptAndSealed) {
  ASSERT_TRUE(WriteFileAtomic(path(), "ab3cd9z\n", 0644));
  auto uid = loadOrCreateUID(dir.Path(), false);
  ASSERT_TRUE(uid);
  EXPECT_EQ(*uid, "ab3cd9z");
  EXPECT_EQ(*unwrapBytes(read(), exeMasterKey()), "ab3cd9z\n");
}

TEST_F(DeviceUID, BadContentStopsWithoutTouchingTheFile) {
  for (std::string content : {"ABC123\n", "ABCD12345\n", "ABC-1234\n", "\n"}) {
    ASSERT_TRUE(WriteFileAtomic(path(), content, 0644));
    auto uid = loadOrCreateUID(dir.Path(), false);
    ASSERT_FALSE(uid) << content;
    EXPECT_EQ(uid.error().Text(), "device.uid inválido");
    EXPECT_EQ(read(), content);
  }
  // Sealed, but holding a bad UID.
  ASSERT_TRUE(writeWrappedString(path(), "AB-CDEFG\n", exeMasterKey()));
  auto uid = loadOrCreateUID(dir.Path(), false);
  ASSERT_FALSE(uid);
  EXPECT_EQ(uid.error().Text(), "device.uid inválido");
}

TEST_F(DeviceUID, ForeignOrDamagedSealStopsTheStart) {
  Key other = testing::TestKey(0x42);
  ASSERT_TRUE(writeWrappedString(path(), "ABCDEFGH\n", other));
  std::string before = read();
  auto uid = loadOrCreateUID(dir.Path(), false);
  ASSERT_FALSE(uid);
  EXPECT_TRUE(uid.error().Text().starts_with("failed to read device.uid: ")) << uid.error().Text();
  EXPECT_EQ(read(), before);

  ASSERT_TRUE(WriteFileAtomic(path(), "QVRWRAP1", 0600));  // cut short
  uid = loadOrCreateUID(dir.Path(), false);
  ASSERT_FALSE(uid);
  EXPECT_EQ(uid.error().Text(), "failed to read device.uid: blob demasiado curto");
}

TEST_F(DeviceUID, UnreadableFileIsAnErrorNotANewIdentity) {
  ASSERT_EQ(::mkdir(path().c_str(), 0755), 0);  // exists, but cannot be read as a file
  auto uid = loadOrCreateUID(dir.Path(), false);
  ASSERT_FALSE(uid);
  EXPECT_TRUE(uid.error().Text().starts_with("failed to read device.uid"));
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DeviceUID, OverrideOnlyWhenAllowed) {
  ASSERT_TRUE(writeWrappedString(path(), "FILE0001\n", exeMasterKey()));

  ::setenv("QVRADIO_DEVICE_UID", "  \t ", 1);
  EXPECT_EQ(loadOrCreateUID(dir.Path(), true).value_or(""), "FILE0001");

  ::setenv("QVRADIO_DEVICE_UID", " over123 ", 1);
  EXPECT_EQ(loadOrCreateUID(dir.Path(), false).value_or(""), "FILE0001");
  EXPECT_EQ(loadOrCreateUID(dir.Path(), true).value_or(""), "over123");
  EXPECT_EQ(*unwrapBytes(read(), exeMasterKey()), "over123\n");

  ::setenv("QVRADIO_DEVICE_UID", "bad-uid", 1);
  auto bad = loadOrCreateUID(dir.Path(), true);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrorCode::Invalid));
  EXPECT_EQ(*unwrapBytes(read(), exeMasterKey()), "over123\n");
}

TEST(ValidateUID, LengthAndAlphabet) {
  EXPECT_TRUE(validateUID("abcdefg"));
  EXPECT_TRUE(validateUID("ABCD1234"));
  EXPECT_FALSE(validateUID("ABC123"));
  EXPECT_FALSE(validateUID("ABCD12345"));
  EXPECT_FALSE(validateUID("ABCD 123"));
  EXPECT_FALSE(validateUID("ABCDÉ12"));
}

}  // namespace
}  // namespace radio
