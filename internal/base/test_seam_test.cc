#include "internal/base/test_seam.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace radio {
namespace {

// A budget or a cap from the environment that is not a plain positive
// number must leave the built-in value alone rather than turn into 0.
TEST(TestSeam, OnlyAPlainPositiveNumberCountsAsOne) {
  struct c {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"30000", 30000}, {"0", std::nullopt},  {"-5", std::nullopt},   {"12x", std::nullopt},
      {" 7", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& k : cases) {
    ::setenv("RADIO_TEST_SEAM_PROBE", k.text, 1);
    EXPECT_EQ(testSeamPositive("RADIO_TEST_SEAM_PROBE"), k.want) << '"' << k.text << '"';
  }
  ::unsetenv("RADIO_TEST_SEAM_PROBE");
  EXPECT_EQ(testSeam("RADIO_TEST_SEAM_PROBE"), std::nullopt);
}

}  // namespace
}  // namespace radio
