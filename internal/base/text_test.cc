#include "internal/base/text.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

TEST(Text, ParseInt64TakesOneSignAndDigitsOnly) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> want;
  };
  for (const Case& c : {
           Case{"0", 0},
           Case{"42", 42},
           Case{"+42", 42},
           Case{"-42", -42},
           Case{"9223372036854775807", INT64_MAX},
           Case{"-9223372036854775808", INT64_MIN},
           Case{"9223372036854775808", std::nullopt},
           Case{"-9223372036854775809", std::nullopt},
           Case{"+-5", std::nullopt},
           Case{"-+5", std::nullopt},
           Case{"--5", std::nullopt},
           Case{"+", std::nullopt},
           Case{"", std::nullopt},
           Case{" 5", std::nullopt},
           Case{"5 ", std::nullopt},
           Case{"5a", std::nullopt},
           Case{"0x10", std::nullopt},
       }) {
    EXPECT_EQ(ParseInt64(c.in), c.want) << "\"" << c.in << "\"";
  }
  EXPECT_EQ(DecimalID("17"), 17);
  EXPECT_EQ(DecimalID("-17"), -17);
  EXPECT_EQ(DecimalID("+17"), 0);
  EXPECT_EQ(DecimalID("+-5"), 0);
  EXPECT_EQ(DecimalID("abc"), 0);
}

TEST(Text, UpperTrimASCIILeavesOtherLettersAlone) {
  EXPECT_EQ(UpperTrimASCII(" \tab-12é\u00a0\n"), "AB-12é");
  EXPECT_EQ(UpperTrimASCII("   "), "");
}

TEST(Text, HexLower) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexLower(std::span<const uint8_t>(bytes)), "000fa0ff");
  EXPECT_EQ(HexLower(std::string_view("\x01\xfe", 2)), "01fe");
  EXPECT_EQ(HexLower(std::string_view()), "");
}

}  // namespace
}  // namespace radio
