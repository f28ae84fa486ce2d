// Linked into the test programs whose tests play through the real sound
// server. scripts/test-services starts several servers for one run (s0, s1,
// ...) in the folder RADIO_PULSE_ROOT, and ctest hands each sound test one
// of them (radio_sound_tests in testing/CMakeLists.txt), naming it in
// CTEST_RESOURCE_GROUP_0_SOUND_SERVER ("id:s2,slots:1"). Before the first
// test, the program points itself and every program it starts at that
// server. Given none, it keeps the environment's server (s0).
//
// The program then drops the allocation from its environment: a copy of
// itself that a test starts keeps the server the test gives it. A server
// with a stream on it is started afresh first (see SetUp).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

class soundServerPick : public ::testing::Environment {
public:
  void SetUp() override {
    const char* root = std::getenv("RADIO_PULSE_ROOT");
    const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_SOUND_SERVER");
    if (root == nullptr || *root == '\0' || given == nullptr) return;
    const std::string g = given;
    if (g.rfind("id:", 0) != 0) return;
    const std::string dir = std::string(root) + "/" + g.substr(3, g.find(',') - 3);
    ::setenv("RADIO_PULSE_DIR", dir.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir + "/runtime").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
    ::unsetenv("CTEST_RESOURCE_GROUP_0_SOUND_SERVER");
    // A stream still on the server belongs to a program an earlier test
    // left behind, which would play over this test: the server is
    // started afresh, which drops it, so that this test hears only itself.
    if (std::system("test -z \"$(pactl list short sink-inputs 2>/dev/null)\"") != 0) {
      std::fprintf(stderr, "sound server %s: a stream left by an earlier test; starting it afresh\n", dir.c_str());
      const std::string script = std::string("bash '") + RADIO_SOURCE_DIR + "/scripts/sound-server' ";
      if (std::system((script + "stop >/dev/null 2>&1 && " + script + "start >/dev/null 2>&1").c_str()) != 0)
        std::fprintf(stderr, "sound server %s: did not start again\n", dir.c_str());
    }
  }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new soundServerPick);

}  // namespace
