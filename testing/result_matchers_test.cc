#include "testing/result_matchers.h"

#include <gtest/gtest-spi.h>

namespace radio::testing {
namespace {

Result<int> number(bool ok) {
  if (ok) return 7;
  return FailCode(ErrorCode::Invalid, "load settings: not JSON");
}

TEST(ResultMatchers, PassOnTheExpectedOutcome) {
  EXPECT_OK(number(true));
  EXPECT_THAT(number(true), IsOkAndHolds(7));
  EXPECT_THAT(number(false), FailsWith(ErrorCode::Invalid));
  EXPECT_THAT(number(false), FailsWithText("not JSON"));
  EXPECT_THAT(number(false), ::testing::Not(IsOk()));
}

// A failed check names the error that made it fail.
TEST(ResultMatchers, FailureMessageCarriesTheError) {
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(number(false)), "load settings: not JSON");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(number(false), IsOkAndHolds(7)), "(code invalid)");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(number(true), FailsWith(ErrorCode::Invalid)), "which succeeded");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(number(false), FailsWith(ErrorCode::IO)), "not JSON");
}

}  // namespace
}  // namespace radio::testing
