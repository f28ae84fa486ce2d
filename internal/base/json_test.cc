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

}  // namespace
}  // namespace radio::json
