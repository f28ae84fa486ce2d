#pragma once

// Matchers for Result values that print the error when they fail, so a
// failed check says why the call failed instead of "false":
//   EXPECT_OK(db.Save(x));
//   EXPECT_THAT(Load(), IsOkAndHolds(3));
//   EXPECT_THAT(Parse("x"), FailsWith(ErrorCode::Invalid));

#include <ostream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/error.h"

namespace radio {

// How GoogleTest prints an error and a code in a failure message.
inline void PrintTo(const Error& e, std::ostream* os) {
  *os << "error \"" << e.Text() << "\"";
  if (e.Code() != ErrorCode::None) *os << " (code " << ErrorCodeName(e.Code()) << ")";
}
inline void PrintTo(ErrorCode c, std::ostream* os) { *os << "ErrorCode \"" << ErrorCodeName(c) << "\""; }

template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (r) {
    *os << "ok";
    if constexpr (!std::is_void_v<T>) *os << " " << ::testing::PrintToString(*r);
  } else {
    PrintTo(r.error(), os);
  }
}

namespace testing {

inline std::string describeError(const Error& e) {
  std::ostringstream os;
  PrintTo(e, &os);
  return os.str();
}

MATCHER(IsOk, negation ? "fails" : "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "which failed with " << describeError(arg.error());
  return false;
}

MATCHER_P(IsOkAndHolds, inner, negation ? "fails or holds another value" : "succeeds with a matching value") {
  if (!arg.has_value()) {
    *result_listener << "which failed with " << describeError(arg.error());
    return false;
  }
  return ::testing::ExplainMatchResult(inner, *arg, result_listener);
}

// Fails with the code somewhere in its chain.
MATCHER_P(FailsWith, code, std::string("fails with code \"") + std::string(ErrorCodeName(code)) + "\"") {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with " << describeError(arg.error());
  return arg.error().Is(code);
}

// Fails with an error whose text contains the words.
MATCHER_P(FailsWithText, words, std::string("fails with an error containing \"") + std::string(words) + "\"") {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with " << describeError(arg.error());
  return arg.error().Text().find(words) != std::string::npos;
}

}  // namespace testing
}  // namespace radio

#define EXPECT_OK(expr) EXPECT_THAT((expr), ::radio::testing::IsOk())
#define ASSERT_OK(expr) ASSERT_THAT((expr), ::radio::testing::IsOk())
