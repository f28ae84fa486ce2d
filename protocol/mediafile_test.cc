#include "protocol/mediafile.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

TEST(ServerMediaFile, DecodesEveryField) {
  auto v = nlohmann::json::parse(R"({
    "kind":"spot","id":42,"filename":"a.mp3","url":"https://h/a.mp3",
    "checksum":"0123456789abcdef0123456789abcdef","tags":["x","y"],
    "allowDateStart":"2024-01-01","allowDateEnd":"2024-12-31",
    "allowTimeStart":"08:00","allowTimeEnd":"18:00","daysOfWeek":[1,2],
    "requiredPlays":5,"interruptMusic":true,"priority":3,"eventStartTime":"12:00",
    "eventInstanceId":"ev-1","needCorrectDatetime":true,"durationSec":30,"unknown":{}})");
  auto f = DecodeServerMediaFile(v);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->Kind, "spot");
  EXPECT_EQ(f->ID, 42);
  EXPECT_EQ(f->Filename, "a.mp3");
  EXPECT_EQ(f->URL, "https://h/a.mp3");
  EXPECT_EQ(f->Checksum, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(f->Tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(f->AllowDateStart, "2024-01-01");
  EXPECT_EQ(f->AllowDateEnd, "2024-12-31");
  EXPECT_EQ(f->AllowTimeStart, "08:00");
  EXPECT_EQ(f->AllowTimeEnd, "18:00");
  EXPECT_EQ(f->DaysOfWeek, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(f->RequiredPlays, 5);
  EXPECT_TRUE(f->InterruptMusic);
  EXPECT_EQ(f->Priority, 3);
  EXPECT_EQ(f->EventStartTime, "12:00");
  EXPECT_EQ(f->EventInstance, "ev-1");
  EXPECT_TRUE(f->NeedCorrectDatetime);
  EXPECT_EQ(f->DurationSec, 30);
}

TEST(ServerMediaFile, ListErrors) {
  EXPECT_TRUE(DecodeServerMediaFiles(nlohmann::json(nullptr))->empty());
  auto bad = DecodeServerMediaFiles(nlohmann::json::parse(R"([{"id":1},{"id":"2"}])"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("id"), std::string::npos);
  EXPECT_FALSE(DecodeServerMediaFiles(nlohmann::json::parse(R"({"id":1})")));
}

TEST(PayloadDeviceUID, Table) {
  struct Case {
    const char* payload;
    const char* want;
  } cases[] = {
      {R"({"uuid":" abc-1 ","player":{"uuid":" def-2\n"}})", "DEF-2"},
      {R"({"uuid":" abc-1 ","player":{"uuid":"  "}})", "ABC-1"},
      {R"({"uuid":"ção"})", "ÇÃO"},
      {R"({"player":{}})", ""},
      {R"({"uuid":"x","player":null})", "X"},
      {R"({"uuid":"x","player":"y"})", ""},
      {R"({"uuid":5})", ""},
      {R"({"uuid":"x","player":{"uuid":7}})", ""},
      {R"([1,2])", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payloadDeviceUID(c.payload), c.want) << c.payload;
    // A push decodes its payload once; the decoded form answers the same.
    auto v = nlohmann::json::parse(c.payload, nullptr, false);
    if (!v.is_discarded()) {
      EXPECT_EQ(decodedPayloadDeviceUID(v), c.want) << c.payload;
    }
  }
}

}  // namespace
}  // namespace radio
