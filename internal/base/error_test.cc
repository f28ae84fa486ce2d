#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

Result<int> parse(int v) {
  if (v < 0) return FailCode(ErrorCode::Invalid, "negative value {}", v);
  return v;
}

Result<int> load(int v) {
  auto r = parse(v);
  if (!r) return Wrap("load settings", r.error());
  return *r * 2;
}

TEST(Error, WrapPutsStepInFrontAndKeepsCause) {
  auto r = load(-3);
  ASSERT_FALSE(r);
  const Error& e = r.error();
  EXPECT_EQ(e.Text(), "load settings: negative value -3");
  EXPECT_EQ(e.Code(), ErrorCode::Invalid);
  EXPECT_TRUE(e.Is(ErrorCode::Invalid));
  EXPECT_FALSE(e.Is(ErrorCode::Unavailable));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "negative value -3");
  EXPECT_EQ(e.Root().Text(), "negative value -3");
  EXPECT_EQ(fmt::format("{}", e.Wrap("start")), "start: load settings: negative value -3");
  EXPECT_EQ(*load(4), 8);
}

TEST(Error, OuterCodeWins) {
  Error inner("disk full", ErrorCode::IO);
  Error outer = inner.Wrap("save").WithCode(ErrorCode::Unavailable);
  EXPECT_EQ(outer.Code(), ErrorCode::Unavailable);
  EXPECT_TRUE(outer.Is(ErrorCode::IO));
  EXPECT_EQ(Error("plain").Code(), ErrorCode::None);
}

// The words are what the page and the server match on.
TEST(Error, CodesKeepTheirWireWords) {
  struct Case {
    ErrorCode code;
    std::string_view word;
  };
  for (const Case& c : {Case{ErrorCode::None, ""}, Case{ErrorCode::Invalid, "invalid"},
                        Case{ErrorCode::NotFound, "not_found"}, Case{ErrorCode::Unavailable, "unavailable"},
                        Case{ErrorCode::Canceled, "canceled"}, Case{ErrorCode::Deadline, "deadline"},
                        Case{ErrorCode::Auth, "auth"}, Case{ErrorCode::Busy, "busy"},
                        Case{ErrorCode::RadioOff, "radio_off"}, Case{ErrorCode::IO, "io"},
                        Case{ErrorCode::Stopped, "stopped"},
                        Case{ErrorCode::Exists, "exists"}, Case{ErrorCode::Timeout, "timeout"},
                        Case{ErrorCode::TooBig, "too_big"}}) {
    EXPECT_EQ(ErrorCodeName(c.code), c.word);
    EXPECT_EQ(fmt::format("{}", c.code), c.word);
  }
}

TEST(Error, ResultConvertsFromPlainExpected) {
  std::expected<int, Error> plain = 3;
  Result<int> r = plain;
  EXPECT_EQ(*r, 3);
  Result<> none;
  EXPECT_TRUE(none.has_value());
  Result<> failed = Fail("x");
  EXPECT_EQ(failed.error().Text(), "x");
}

}  // namespace
}  // namespace radio
