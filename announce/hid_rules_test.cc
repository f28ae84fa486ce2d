#include "announce/hid_rules.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

TEST(HidRules, NormalizeUSBID) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"0x46d", "046D"}, {" 046D ", "046D"}, {"1046D", "046D"}, {"c31c", "C31C"}, {"0X1", "0001"},
      {"04G6", ""},      {"", ""},           {"0x", ""},        {"  ", ""},       {"-46d", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeUSBID(c.in), c.want) << '"' << c.in << '"';
}

TEST(HidRules, HidKeyCode) {
  struct Case {
    const char* in;
    uint16_t want;
  } cases[] = {
      {"a", 65},     {"A", 65},     {"VK_A", 65},  {"vk_a", 65}, {"0x41", 65}, {"65", 65},   {" 65 ", 65},
      {"13", 13},    {"0x0d", 13},  {"65535", 65535}, {"0xFFFF", 65535}, {"1", 1},
      {"F1", 0},     {"ENTER", 0},  {"0", 0},      {"0x", 0},    {"0x0", 0},   {"65536", 0}, {"0x10000", 0},
      {"", 0},       {"-5", 0},     {"+5", 0},     {"AB", 0},    {"é", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hidKeyCode(c.in), c.want) << '"' << c.in << '"';
}

TEST(HidRules, NormalizeKeepsOnlyCompleteTriggersAndRewritesKeys) {
  std::vector<HidTrigger> in = {
      {"0x46d", "c31c", "a", " b1 ", 250},
      {"046D", "C31C", "0x0d", "b2", 0},
      {"046D", "C31C", "F1", "b3", 0},     // key name: dropped
      {"046D", "C31C", "65536", "b4", 0},  // beyond 16 bits
      {"04G6", "C31C", "A", "b5", 0},      // not hexadecimal
      {"046D", "", "A", "b6", 0},
      {"046D", "C31C", "A", "   ", 0},     // blank button
  };
  std::vector<HidTrigger> want = {
      {"046D", "C31C", "A", "b1", 250},
      {"046D", "C31C", "13", "b2", 0},
  };
  EXPECT_EQ(normalizeHidTriggers(in), want);
  EXPECT_TRUE(normalizeHidTriggers({{"046D", "C31C", "ENTER", "b", 0}}).empty());
}

TEST(HidRules, MatchTakesTheFirstTriggerOfTheDeviceAndKey) {
  auto triggers = normalizeHidTriggers({
      {"046D", "C31C", "B", "other-key", 0},
      {"046D", "C31C", "A", "first", 0},
      {"046D", "C31C", "65", "second", 0},
      {"0000", "0000", "A", "unknown-device", 0},
  });
  auto m = matchHidTrigger(triggers, 0x046D, 0xC31C, 65);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->ButtonID, "first");
  EXPECT_FALSE(matchHidTrigger(triggers, 0x046D, 0xC31D, 65).has_value());
  EXPECT_FALSE(matchHidTrigger(triggers, 0x046D, 0xC31C, 13).has_value());
  ASSERT_TRUE(matchHidTrigger(triggers, 0, 0, 65).has_value());
  EXPECT_EQ(matchHidTrigger(triggers, 0, 0, 65)->ButtonID, "unknown-device");
  EXPECT_TRUE(namesDevice(triggers, 0x046D, 0xC31C));
  EXPECT_FALSE(namesDevice(triggers, 0x046D, 0x0001));
}

TEST(HidRules, Debounce) {
  EXPECT_EQ(HidTrigger{.DebounceMs = 0}.debounce(), std::chrono::milliseconds(1500));
  EXPECT_EQ(HidTrigger{.DebounceMs = -3}.debounce(), std::chrono::milliseconds(1500));
  EXPECT_EQ(HidTrigger{.DebounceMs = 250}.debounce(), std::chrono::milliseconds(250));
}

TEST(HidRules, LogTexts) {
  EXPECT_EQ(formatHidTriggers({}), "[]");
  EXPECT_EQ(formatHidTriggers({{"046D", "C31C", "A", "b1", 0}, {"0001", "0002", "13", "b2", 9}}),
            "[046D:C31C key=A -> b1; 0001:0002 key=13 -> b2]");
  EXPECT_EQ(hidEventID(0x46d, 0xc31c, 0x0D), "046D:C31C:d");
  EXPECT_EQ(hidEventID(0, 0, 65535), "0000:0000:ffff");
  EXPECT_EQ(printableKey(65), 'A');
  EXPECT_EQ(printableKey(13), '?');
  EXPECT_EQ(printableKey(127), '?');
  EXPECT_EQ(printableKey(32), ' ');
}

TEST(HidRules, TriggerJSONLeavesOutAZeroDebounce) {
  EXPECT_EQ(encodeHidTrigger({"046D", "C31C", "A", "b1", 0}).dump(),
            R"({"vid":"046D","pid":"C31C","key":"A","buttonId":"b1"})");
  EXPECT_EQ(encodeHidTrigger({"046D", "C31C", "A", "b1", 250}).dump(),
            R"({"vid":"046D","pid":"C31C","key":"A","buttonId":"b1","debounceMs":250})");
}

}  // namespace
}  // namespace radio
