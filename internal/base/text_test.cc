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

TEST(Text, ASCIIHelpersTouchOnlyASCII) {
  // Bytes of other letters pass through untouched, so a UTF-8 text never
  // comes out broken.
  EXPECT_EQ(LowerASCII("ÁbC-Ç 0xFF"), "Ábc-Ç 0xff");
  EXPECT_EQ(UpperASCII("sha-ç é"), "SHA-ç é");
  EXPECT_EQ(TrimASCII(" \t\v\f\r\n1.2.3 beta\r\n"), "1.2.3 beta");
  EXPECT_EQ(TrimASCII(" \t "), "");
  EXPECT_EQ(TrimASCII("\u00a0x\u00a0"), "\u00a0x\u00a0");
}

}  // namespace
}  // namespace radio
