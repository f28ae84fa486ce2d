// Linked into the test programs whose tests play through the real sound
// server. scripts/test-services starts several servers for one run (s0, s1,
// ...) in the folder RADIO_PULSE_ROOT, and ctest hands each sound test one
// of them (radio_sound_tests in testing/CMakeLists.txt), naming it in
// CTEST_RESOURCE_GROUP_0_SOUND_SERVER ("id:s2,slots:1"). Before the first
// test, the program points itself and every program it starts at that
// server. Given none, it keeps the environment's server (s0).
//
// The program then drops the allocation from its environment: a copy of
// itself that a test starts keeps the server the test gives it.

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
  }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new soundServerPick);

}  // namespace
