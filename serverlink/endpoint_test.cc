#include "serverlink/endpoint.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using radio::testing::TempDir;

// A host inside the public service domain of the build.
constexpr const char* kOurs = "ws.brisvane-radio.net";

TEST(URLRules, PushedURLs) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"wss://relay.example", true},
      {"wss://relay.example:8443/", true},
      {"wss://[2001:db8::1]:8443", true},
      {"wss://relay.example/?token=1", false},
      {"wss://relay.example/#x", false},
      {"wss://user:pw@relay.example", false},
      {"wss://relay.example/ws", false},
      {"wss://relay .example", false},
      {"wss://relay|example", false},
      {"ws://relay.example", false},
      {"WSS://relay.example", false},  // the pattern applies to the text as received
      {"wss://", false},
      {"wss://:443", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pushURLValid(c.url), c.ok) << c.url;
}

TEST(URLRules, DeviceURLsAndTypedInput) {
  struct Case {
    std::string url;
    bool device, input;
  } cases[] = {
      {"wss://any.example", true, true},
      {"wss://any.example:1", true, true},
      {"wss://any.example:65535/", true, true},
      {"wss://any.example:0", true, false},
      {"wss://any.example:65536", true, false},
      {"WSS://any.example", true, false},  // the parser lower-cases the scheme; the input pattern does not
      {std::string("ws://") + kOurs, true, true},
      {std::string("ws://x.") + kOurs + ":80", true, true},
      {"ws://brisvane-radio.net.evil.example", false, false},
      {"ws://any.example", false, false},
      {"wss://any.example/path", true, false},
      {"wss://any.example/?q=1", true, false},
      {"wss://user@any.example", true, false},
      {"https://any.example", false, false},
      {"wss:///nohost", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceURLValid(c.url), c.device) << c.url;
    EXPECT_EQ(deviceInputValid(c.url), c.input) << c.url;
  }
}

TEST(DeviceFile, FirstLineWhenValid) {
  EXPECT_EQ(parseDeviceURL("  wss://a.example:9000 \nanything at all"), "wss://a.example:9000");
  EXPECT_EQ(parseDeviceURL("ws://a.example\nwss://b.example"), "");
  EXPECT_EQ(parseDeviceURL(""), "");

  TempDir dir;
  EXPECT_EQ(readDeviceURL(dir.Path()), "");
  EXPECT_EQ(readDeviceURL(""), "");
  ASSERT_TRUE(writeFileAtomic(dir / "server.url", "wss://a.example\n").has_value());
  EXPECT_EQ(readDeviceURL(dir.Path()), "wss://a.example");
  ASSERT_TRUE(writeFileAtomic(dir / "server.url", "garbage\n").has_value());
  EXPECT_EQ(readDeviceURL(dir.Path()), "");
  EXPECT_EQ(staticEndpoint(dir.Path(), "active"), (endpointReport{std::string(defaultEndpoint()), "default", 0, "active"}));
}

class LabOverride : public ::testing::Test {
protected:
  void SetUp() override { ::unsetenv("QVRADIO_WS_URL"); }
  void TearDown() override { ::unsetenv("QVRADIO_WS_URL"); }
  TempDir dir;
};

TEST_F(LabOverride, SourcesInOrder) {
  std::string root = dir.Path();
  ASSERT_TRUE(writeFileAtomic(dir / "server.url", "wss://typed.example\n").has_value());
  EXPECT_EQ(staticEndpoint(root, "reverted"), (endpointReport{"wss://typed.example", "device", 0, "reverted"}));

  // A folder with the marker's name is not the marker.
  std::filesystem::create_directory(dir / "devel_device.mark");
  EXPECT_FALSE(develMarked(root));
  EXPECT_FALSE(labEndpoint(root).has_value());
  std::filesystem::remove(dir / "devel_device.mark");
  std::ofstream(dir / "devel_device.mark") << "";
  EXPECT_TRUE(develMarked(root));
  EXPECT_EQ(staticEndpoint(root, "reverted"), (endpointReport{std::string(develEndpoint()), "env", 0, "active"}));

  // The environment wins over the marker and is used without any rule.
  ::setenv("QVRADIO_WS_URL", "  ws://lab-box:8080/anything \n", 1);
  EXPECT_EQ(staticEndpoint(root, "reverted"), (endpointReport{"ws://lab-box:8080/anything", "env", 0, "active"}));
  ::setenv("QVRADIO_WS_URL", "   ", 1);
  EXPECT_EQ(labEndpoint(root)->URL, develEndpoint());
}

TEST(WriteFileAtomic, ReplacesOrLeavesTheTargetAlone) {
  TempDir dir;
  std::string path = dir / "server-push.json";
  ASSERT_TRUE(writeFileAtomic(path, "one").has_value());
  ASSERT_TRUE(writeFileAtomic(path, "two").has_value());
  EXPECT_EQ(*ReadFile(path), "two");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // The rename fails onto a folder: the temporary file goes, the folder stays.
  std::string folder = dir / "taken";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/inside") << "x";
  EXPECT_FALSE(writeFileAtomic(folder, "three").has_value());
  EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(EndpointReport, JSONKeys) {
  EXPECT_EQ(endpointJSON({"wss://a", "panel", 7, "probation"}).dump(),
            R"({"seq":7,"source":"panel","state":"probation","url":"wss://a"})");
}

}  // namespace
}  // namespace radio
