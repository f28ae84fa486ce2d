#include "internal/base/json.h"

#include <gtest/gtest.h>

namespace radio::json {
namespace {

struct Rec {
  std::string name = "keep";
  int64_t id = 0;
  bool on = false;
  std::vector<int64_t> days;
};

Result<Rec> decode(std::string_view text) {
  auto v = Parse(text);
  if (!v) return Fail(v.error());
  Rec r;
  if (auto e = Field(*v, "name", r.name); !e) return Fail(e.error());
  if (auto e = Field(*v, "id", r.id); !e) return Fail(e.error());
  if (auto e = Field(*v, "on", r.on); !e) return Fail(e.error());
  if (auto e = Field(*v, "daysOfWeek", r.days); !e) return Fail(e.error());
  return r;
}

TEST(Json, KeysMatchExactlyThenWithoutCase) {
  auto r = decode(R"({"NAME":"upper","name":"exact","ID":7,"DaysOfWeek":[0,6],"extra":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "exact");
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->days, (std::vector<int64_t>{0, 6}));
  auto n = decode(R"({"name":null,"id":-3})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, "keep");
  EXPECT_EQ(n->id, -3);
}

TEST(Json, WrongTypesAreErrorsNamingTheKey) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"name":5})", "name"},
      {R"({"id":"7"})", "id"},
      {R"({"id":1.5})", "id"},
      {R"({"id":1e3})", "id"},
      {R"({"id":18446744073709551615})", "id"},
      {R"({"on":1})", "on"},
      {R"({"daysOfWeek":[1,"x"]})", "daysOfWeek"},
      {R"({"daysOfWeek":{}})", "daysOfWeek"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().Text().find(c.key), std::string::npos) << r.error().Text();
  }
  EXPECT_FALSE(decode("{not json"));
  EXPECT_EQ(Member(nlohmann::json::array(), "x"), nullptr);
}

std::string nested(size_t depth, std::string_view open, std::string_view close, std::string_view inner = "1") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(Json, NestingPastTheLimitIsRefusedWhileParsing) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(kMaxDepth, "[", "]"), true},
      {nested(kMaxDepth, "{\"a\":", "}"), true},
      {nested(kMaxDepth + 1, "[", "]"), false},
      {nested(kMaxDepth / 2, "{\"a\":[", "]}"), true},
      {nested(kMaxDepth / 2 + 1, "{\"a\":[", "]}"), false},
      {nested(10'000, "[", "]"), false},
      {nested(100'000, "{\"a\":", "}"), false},
      // The refusal needs no closing brackets: it comes before the end.
      {std::string(1'000'000, '['), false},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
    if (!c.ok && !v) {
      EXPECT_TRUE(TooDeep(v.error())) << v.error().Text();
    }
  }
  // Siblings do not add up: only the nesting counts.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + nested(8, "[", "]");
  EXPECT_TRUE(Parse(wide + "]"));

  auto bad = Parse(R"({"a":1} trailing)");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(TooDeep(bad.error()));
  EXPECT_FALSE(Parse(""));
  EXPECT_FALSE(ParseBounded("[[1]]", 1));
  EXPECT_EQ(*ParseBounded("[[1]]", 2), nlohmann::json::parse("[[1]]"));
}

}  // namespace
}  // namespace radio::json
