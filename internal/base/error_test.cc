#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

Result<int> parse(int v) {
  if (v < 0) return FailCode("invalid", "negative value {}", v);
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
  EXPECT_EQ(e.Code(), "invalid");
  EXPECT_TRUE(e.Is("invalid"));
  EXPECT_FALSE(e.Is("unavailable"));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "negative value -3");
  EXPECT_EQ(e.Root().Text(), "negative value -3");
  EXPECT_EQ(fmt::format("{}", e.Wrap("start")), "start: load settings: negative value -3");
  EXPECT_EQ(*load(4), 8);
}

TEST(Error, OuterCodeWins) {
  Error inner("disk full", "io");
  Error outer = inner.Wrap("save").WithCode("unavailable");
  EXPECT_EQ(outer.Code(), "unavailable");
  EXPECT_TRUE(outer.Is("io"));
  EXPECT_EQ(Error("plain").Code(), "");
}

}  // namespace
}  // namespace radio
