#include "platform/linux/evdev_keys.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include "internal/base/log.h"
#include "testing/eventually.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> keys, lines;

  void key(uint16_t vid, uint16_t pid, uint16_t vk, bool down) {
    std::lock_guard<std::mutex> lock(mu);
    keys.push_back(fmt::format("{:04X}:{:04X} {} {}", vid, pid, vk, down ? "down" : "up"));
    cv.notify_all();
  }
  void line(const std::string& l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
    cv.notify_all();
  }
  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 20s, pred);
  }
  bool lineWith(const std::string& part) {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

std::string record(uint16_t type, uint16_t code, int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return std::string(reinterpret_cast<const char*>(&ev), sizeof ev);
}

TEST(EvdevKeyMap, KeysTheTriggersName) {
  struct Case {
    uint16_t code, vk;
  } cases[] = {
      {KEY_A, 'A'},       {KEY_Z, 'Z'},       {KEY_Q, 'Q'},     {KEY_M, 'M'},       {KEY_1, '1'},
      {KEY_9, '9'},       {KEY_0, '0'},       {KEY_ENTER, 13},  {KEY_KPENTER, 13},  {KEY_F1, 0x70},
      {KEY_F10, 0x79},    {KEY_F11, 0x7A},    {KEY_F12, 0x7B},  {KEY_F13, 0x7C},    {KEY_F24, 0x87},
      {KEY_KP0, 0x60},    {KEY_KP7, 0x67},    {KEY_KP9, 0x69},  {KEY_KPPLUS, 0x6B}, {KEY_SPACE, 0x20},
      {BTN_LEFT, 0},      {KEY_LEFTSHIFT, 0}, {KEY_POWER, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vkFromEvdev(c.code), c.vk) << c.code;
}

TEST(EvdevKeySource, ReadsKeyRecordsFromAFedDevice) {
  testing::TempDir dir;
  Recorder rec;
  EvdevKeySource src([&](const std::string& l) { rec.line(l); }, dir.Path());
  src.Start([&](uint16_t v, uint16_t p, uint16_t k, bool d) { rec.key(v, p, k, d); },
            [](uint16_t vid, uint16_t) { return vid == 0x046D; });
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  src.AddDevice(fds[0], 0x046D, 0xC31C, "/dev/input/event9");
  std::string stream = record(EV_KEY, KEY_A, 1) + record(EV_SYN, SYN_REPORT, 0) + record(EV_KEY, KEY_A, 2) +
                       record(EV_KEY, BTN_LEFT, 1) + record(EV_MSC, MSC_SCAN, 4) + record(EV_KEY, KEY_A, 0) +
                       record(EV_KEY, KEY_KPENTER, 1);
  // Split inside a record: the reader must put it back together.
  const size_t cut = sizeof(input_event) + 5;
  ASSERT_EQ(::write(fds[1], stream.data(), cut), static_cast<ssize_t>(cut));
  ASSERT_TRUE(rec.waitFor([&] { return rec.keys.size() >= 1; }));
  ASSERT_EQ(::write(fds[1], stream.data() + cut, stream.size() - cut), static_cast<ssize_t>(stream.size() - cut));
  ASSERT_TRUE(rec.waitFor([&] { return rec.keys.size() >= 4; }));
  ::close(fds[1]);
  ASSERT_TRUE(rec.waitFor([&] { return rec.lineWith("device gone path=/dev/input/event9"); }));
  src.Stop();
  EXPECT_THAT(rec.keys, ElementsAre("046D:C31C 65 down", "046D:C31C 65 down", "046D:C31C 65 up",
                                    "046D:C31C 13 down"));
  EXPECT_TRUE(rec.lineWith("raw key down vid=046D pid=C31C vkey=65/A make=30 path=/dev/input/event9"));
  EXPECT_TRUE(rec.lineWith("raw key down vid=046D pid=C31C vkey=0/? make=272"));
}

TEST(EvdevKeySource, UnnamedDevicesWriteNoKeyLines) {
  testing::TempDir dir;
  Recorder rec;
  EvdevKeySource src([&](const std::string& l) { rec.line(l); }, dir.Path());
  src.Start([&](uint16_t v, uint16_t p, uint16_t k, bool d) { rec.key(v, p, k, d); },
            [](uint16_t, uint16_t) { return false; });
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  src.AddDevice(fds[0], 0x1234, 0x5678, "kbd");
  std::string ev = record(EV_KEY, KEY_B, 1);
  ASSERT_EQ(::write(fds[1], ev.data(), ev.size()), static_cast<ssize_t>(ev.size()));
  ASSERT_TRUE(rec.waitFor([&] { return rec.keys.size() == 1; }));
  src.Stop();
  ::close(fds[1]);
  EXPECT_FALSE(rec.lineWith("raw key"));
}

TEST(EvdevKeySource, FollowsNodesThatAppearInTheFolder) {
  testing::TempDir dir;
  Recorder rec;
  EvdevKeySource src([&](const std::string& l) { rec.line(l); }, dir.Path());
  src.Start(nullptr, nullptr);
  EXPECT_TRUE(rec.lineWith("device list count=0"));
  EXPECT_TRUE(rec.lineWith("listening on " + dir.Path()));
  std::ofstream(dir / "event3") << "not a device";
  std::ofstream(dir / "mouse0") << "ignored";
  ASSERT_TRUE(rec.waitFor([&] { return rec.lineWith("device open fail path=" + dir.Path() + "/event3"); }));
  src.Stop();
  EXPECT_FALSE(rec.lineWith("mouse0"));
}

// A listener that can neither list nor watch its folder cannot work: it
// says so in usb.log and, as "hid: ...", in the process log, starts no
// thread, and Stop returns at once.
TEST(EvdevKeySource, AFailedListenerSaysSoInTheProcessLog) {
  testing::TempDir dir;
  const std::string missing = dir / "no-such-folder";
  std::vector<std::string> process;
  std::mutex processMu;
  SetLogSink([&](std::string_view l) {
    std::lock_guard<std::mutex> lock(processMu);
    process.emplace_back(l);
  });
  Recorder rec;
  {
    EvdevKeySource src([&](const std::string& l) { rec.line(l); }, missing);
    src.Start([&](uint16_t v, uint16_t p, uint16_t k, bool d) { rec.key(v, p, k, d); }, nullptr);
    src.Stop();
    src.Stop();
  }
  SetLogSink(nullptr);
  const std::string err = "device list fail path=" + missing + ": No such file or directory";
  EXPECT_TRUE(rec.lineWith("listener fail: " + err));
  EXPECT_FALSE(rec.lineWith("listening on"));
  EXPECT_THAT(process, Contains("hid: " + err));
}

// Stop waits for the listener's thread from whichever thread it is called,
// also when another Stop is already waiting: no hook runs after either
// returns.
TEST(EvdevKeySource, EveryStopWaitsForTheListener) {
  testing::TempDir dir;
  Recorder rec;
  std::atomic<bool> inHook{false}, release{false}, hookDone{false};
  EvdevKeySource src([&](const std::string& l) { rec.line(l); }, dir.Path());
  src.Start(
      [&](uint16_t, uint16_t, uint16_t, bool) {
        inHook = true;
        while (!release) std::this_thread::yield();
        hookDone = true;
      },
      nullptr);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  src.AddDevice(fds[0], 0x046D, 0xC31C, "kbd");
  std::string ev = record(EV_KEY, KEY_A, 1);
  ASSERT_EQ(::write(fds[1], ev.data(), ev.size()), static_cast<ssize_t>(ev.size()));
  ASSERT_TRUE(eventually([&] { return inHook.load(); }));
  std::atomic<int> returned{0};
  std::atomic<bool> early{false};
  auto stopper = [&] {
    src.Stop();
    if (!hookDone) early = true;
    ++returned;
  };
  std::thread a(stopper), b(stopper);
  release = true;
  a.join();
  b.join();
  ::close(fds[1]);
  EXPECT_EQ(returned.load(), 2);
  EXPECT_FALSE(early.load());
}

// With a real kernel device: only where /dev/uinput can be opened.
TEST(EvdevKeySource, ReadsAVirtualKeyboard) {
  int fd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/uinput on this machine";
  libevdev* dev = libevdev_new();
  libevdev_set_name(dev, "radio test buttons");
  libevdev_set_id_bustype(dev, BUS_USB);
  libevdev_set_id_vendor(dev, 0x046D);
  libevdev_set_id_product(dev, 0xC31C);
  libevdev_enable_event_type(dev, EV_KEY);
  libevdev_enable_event_code(dev, EV_KEY, KEY_A, nullptr);
  libevdev_uinput* ui = nullptr;
  int rc = libevdev_uinput_create_from_device(dev, fd, &ui);
  if (rc < 0) {
    libevdev_free(dev);
    ::close(fd);
    GTEST_SKIP() << "cannot create a virtual keyboard";
  }
  Recorder rec;
  {
    EvdevKeySource src([&](const std::string& l) { rec.line(l); });
    src.Start([&](uint16_t v, uint16_t p, uint16_t k, bool d) { rec.key(v, p, k, d); }, nullptr);
    bool listed = rec.waitFor([&] { return rec.lineWith("vid=046D pid=C31C"); });
    if (listed) {
      libevdev_uinput_write_event(ui, EV_KEY, KEY_A, 1);
      libevdev_uinput_write_event(ui, EV_SYN, SYN_REPORT, 0);
      EXPECT_TRUE(rec.waitFor([&] { return !rec.keys.empty(); }));
    }
    src.Stop();
    if (!listed) {
      libevdev_uinput_destroy(ui);
      libevdev_free(dev);
      ::close(fd);
      GTEST_SKIP() << "the virtual keyboard's node is not readable here";
    }
  }
  EXPECT_THAT(rec.keys, Contains("046D:C31C 65 down"));
  libevdev_uinput_destroy(ui);
  libevdev_free(dev);
  ::close(fd);
}

}  // namespace
}  // namespace radio
