#include "serverlink/data_payload.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

constexpr const char* kUID = "AB12-CD34";
const std::string kMD5 = "0123456789abcdef0123456789ABCDEF";

TEST(PayloadJSON, UnwrapsStringsAndDefaultsToEmptyObject) {
  EXPECT_EQ(payloadJSON(nullptr), "{}");
  nlohmann::json wrapped = R"({"items":[]})";
  EXPECT_EQ(payloadJSON(&wrapped), R"({"items":[]})");
  nlohmann::json obj = nlohmann::json::parse(R"({"b":1,"a":[2]})");
  EXPECT_EQ(nlohmann::json::parse(payloadJSON(&obj)), obj);
}

TEST(PayloadJSON, AnObjectIsTakenAsTheServerWroteIt) {
  struct Case {
    std::string message;
    std::string want;
  } cases[] = {
      {R"({"type":"data","data":{"b":1, "a":[2],"c":""}})", R"({"b":1, "a":[2],"c":""})"},
      {"{\"data\" :\n  {\n \"z\": \"\\u00e9\" }\n ,\"hash\":\"\"}", "{\n \"z\": \"\\u00e9\" }"},
      // A parse keeps the last of two members of one name; so does this.
      {R"({"data":{"first":1},"data":{"second":2}})", R"({"second":2})"},
      // An escaped key is the same key.
      {R"({"d\u0061ta":{"k":true},"x":{"data":{}}})", R"({"k":true})"},
  };
  for (const auto& c : cases) {
    auto msg = nlohmann::json::parse(c.message);
    const nlohmann::json& data = msg["data"];
    EXPECT_EQ(payloadJSON(&data, c.message), c.want) << c.message;
  }
  // Without the message text, or one that is not the member's, the member
  // is written out again.
  nlohmann::json obj = nlohmann::json::parse(R"({"b":1,"a":[2]})");
  EXPECT_EQ(payloadJSON(&obj, "not json"), obj.dump());
  EXPECT_EQ(payloadJSON(&obj, R"({"data":"text"})"), obj.dump());
}

TEST(UsableDataPayload, Table) {
  struct Case {
    const char* endpoint;
    std::string payload;
    bool want;
  };
  const std::string good = R"({"id":5,"url":"https://h/x.mp3","checksum":")" + kMD5 + R"("})";
  const Case cases[] = {
      {"files", R"({"items":[)" + good + "]}", true},
      {"files", R"({"items":[]})", true},
      {"files", R"({"items":[{"id":5,"url":"https://h/x","checksum":""}]})", true},
      {"files", R"({})", false},
      {"files", R"({"items":null})", false},
      {"files", R"({"items":[)" + good + R"(,{"id":0,"url":"https://h/y","checksum":""}]})", false},
      {"files", R"({"items":[{"id":6,"url":"","checksum":""}]})", false},
      {"files", R"({"items":[{"id":6,"url":"u","checksum":"0123456789abcdef0123456789abcde"}]})", false},
      {"files", R"({"items":[{"id":6,"url":"u","checksum":"0123456789abcdef0123456789abcdeg"}]})", false},
      {"files", R"({"items":[{"id":"6","url":"u","checksum":""}]})", false},
      {"files", R"({"items":[null]})", false},
      // The fallback list is the one downloaded, so it is held to the same test.
      {"files", R"({"items":[],"files":[)" + good + "]}", true},
      {"files", R"({"items":[],"files":[{"id":0,"url":"u","checksum":""}]})", false},
      {"files", R"({"items":[],"files":{"id":3}})", false},
      {"files", R"({"items":[)" + good + R"(],"files":[{"id":0}]})", true},
      {"files", R"({"items":[],"statusCode":500})", false},
      {"config", R"({"player":{"uuid":"AB12-CD34"}})", true},
      {"config", R"({"player":{"uuid":"ab12-cd34"}})", false},
      {"config", R"({"player":{"uuid":" AB12-CD34"}})", false},
      {"config", R"({"uuid":"AB12-CD34"})", false},
      {"config", R"({"player":"AB12-CD34"})", false},
      {"playlist", R"({"playlists":[]})", true},
      {"playlist", R"({"playlists":{}})", false},
      {"playlist", R"({})", false},
      {"desktopBranding", R"({})", true},
      {"desktopBranding", R"({"statusCode":404})", false},
      {"desktopBranding", R"([])", false},
      {"desktopBranding", "null", false},
      {"desktopBranding", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usableDataPayload(c.endpoint, kUID, std::string_view(c.payload)), c.want)
        << c.endpoint << " " << c.payload;
  }
}

TEST(SnapshotBelongsTo, Table) {
  struct Case {
    const char* stored;
    const char* payload;
    const char* device;
    bool want;
  };
  const Case cases[] = {
      {"ab12-cd34 ", "{}", kUID, true},
      {"", R"({"player":{"uuid":"ab12-cd34"}})", kUID, true},
      {"", R"({"uuid":" ab12-cd34 "})", kUID, true},
      {"", "{}", kUID, false},
      {"OTHER", R"({"uuid":"AB12-CD34"})", kUID, false},
      {"AB12-CD34", R"({"uuid":"OTHER"})", kUID, false},
      {"AB12-CD34", "{}", "  ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshotBelongsTo(c.stored, c.payload, c.device), c.want) << c.stored << " " << c.payload;
  }
}

TEST(PercentualOf, Table) {
  struct Case {
    const char* json;
    int64_t want;
  };
  const Case cases[] = {
      {"40", 40}, {"\"12.9\"", 12}, {"\" 30 \"", 30}, {"\"0.5\"", 0}, {"\"abc\"", 0}, {"true", 0},
      {"null", 0}, {"1e12", 2147483647}, {"-5", 0}, {"0.99", 0}, {"\"NaN\"", 0}, {"[]", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(percentualOf(nlohmann::json::parse(c.json)), c.want) << c.json;
}

TEST(ParseClockForWindow, Forms) {
  auto hms = [](std::string_view t) -> std::string {
    auto v = parseClockForWindow(t);
    if (!v) return "none";
    auto f = v->Fields();
    return fmt::format("{}-{}-{} {:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour, f.minute, f.second);
  };
  EXPECT_EQ(hms("21:30"), "1970-1-1 21:30:00");
  EXPECT_EQ(hms(" 8:05:09 "), "1970-1-1 08:05:09");
  EXPECT_EQ(hms("07:00:00"), "1970-1-1 07:00:00");
  EXPECT_EQ(hms(""), "none");
  EXPECT_EQ(hms("24:00"), "none");
  EXPECT_EQ(hms("8:5"), "none");
  EXPECT_EQ(hms("08:00:00Z"), "none");
  EXPECT_EQ(hms("8h00"), "none");
}

std::string clock(const Time& t) {
  auto f = t.Fields();
  return fmt::format("{:02}:{:02}:{:02}", f.hour, f.minute, f.second);
}

TEST(ParseConfig, CommercialWindowFromDefaults) {
  auto c = parseConfig(R"({"commercialWindow":{"end":"21:30"}})");
  ASSERT_TRUE(c && c->window);
  EXPECT_TRUE(c->window->Enabled);
  EXPECT_EQ(clock(c->window->Start), "07:00:00");
  EXPECT_EQ(clock(c->window->End), "21:30:00");

  c = parseConfig(R"({"commercialWindow":{"start":"bad","end":"20:00"}})");
  ASSERT_TRUE(c && c->window);
  EXPECT_EQ(clock(c->window->Start), "07:00:00");

  c = parseConfig(R"({"commercialWindow":{"enabled":false,"start":"08:00"}})");
  ASSERT_TRUE(c && c->window);
  EXPECT_FALSE(c->window->Enabled);
  EXPECT_EQ(clock(c->window->Start), "08:00:00");
  EXPECT_EQ(clock(c->window->End), "22:00:59");

  c = parseConfig(R"({"commercialWindow":{"enabled":true}})");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->window.has_value());
}

TEST(ParseConfig, CadenceAndZonePrecedence) {
  auto c = parseConfig(
      R"({"policy":{"playlistCadencePattern":"MMC"},"playlistCadencePattern":"MC","cadence":"C",
          "meta":{"timezone":"America/Manaus"},"player":{"timezone":"Europe/Lisbon"}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cadence, "MMC");
  EXPECT_EQ(c->zone, "America/Manaus");
  c = parseConfig(R"({"policy":{},"cadence":"MC","player":{"timezone":"Europe/Lisbon"}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cadence, "MC");
  EXPECT_EQ(c->zone, "Europe/Lisbon");
  // A malformed zone member costs only the zone.
  c = parseConfig(R"({"cadence":"MC","meta":{"timezone":5}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cadence, "MC");
  EXPECT_EQ(c->zone, "");
  EXPECT_FALSE(parseConfig(R"({"cadence":5})"));
  EXPECT_FALSE(parseConfig("[1]"));
}

TEST(ParsePlaylists, MapsRecords) {
  auto p = parsePlaylists(R"({"playlists":[
      {"id":0,"playlistId":7,"nome":"x","startDate":"2024-01-01","endTime":"18:00","daysOfWeek":[1,2],
       "templates":[{"id":3,"order":2,"tipoName":"","kind":"","tags":["a"],"allowTimeStart":"08:00",
                     "percentual":"12.9"},
                    {"id":4,"tipoName":"spot","kind":"music"}]},
      {"id":9,"active":false}]})");
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_EQ(p->size(), 2u);
  const auto& a = (*p)[0];
  EXPECT_EQ(a.ID, "7");
  EXPECT_TRUE(a.Active);
  EXPECT_EQ(a.Constraints.AllowDateStart, "2024-01-01");
  EXPECT_EQ(a.Constraints.AllowTimeEnd, "18:00");
  EXPECT_EQ(a.Constraints.DaysOfWeek, (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(a.Templates.size(), 2u);
  EXPECT_EQ(a.Templates[0].ID, "3");
  EXPECT_EQ(a.Templates[0].Order, 2);
  EXPECT_EQ(a.Templates[0].Kind, "music");
  EXPECT_EQ(a.Templates[0].Tags, (std::vector<std::string>{"a"}));
  EXPECT_EQ(a.Templates[0].Constraints.AllowTimeStart, "08:00");
  EXPECT_EQ(a.Templates[0].Percentual, 12);
  EXPECT_EQ(a.Templates[1].Kind, "spot");
  EXPECT_EQ((*p)[1].ID, "9");
  EXPECT_FALSE((*p)[1].Active);

  EXPECT_FALSE(parsePlaylists(R"({"playlists":[{"id":"x"}]})"));
  EXPECT_FALSE(parsePlaylists("nope"));
}

TEST(ParseFiles, FallsBackToFilesOnlyWhenItemsEmpty) {
  auto f = parseFiles(R"({"items":[],"files":[{"id":2,"url":"u"}]})");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].ID, 2);
  f = parseFiles(R"({"items":[{"id":1}],"files":[{"id":2}]})");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].ID, 1);
  EXPECT_FALSE(parseFiles(R"({"items":[{"id":"one"}]})"));
}

TEST(ServerIdentity, ParseAndRebinding) {
  auto id = parseServerIdentity(R"({"player":{"lojaId":4,"lojaName":"Centro","redeId":2,"redeName":"Rede"}})");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, (ServerIdentity{4, "Centro", 2, "Rede"}));
  EXPECT_FALSE(parseServerIdentity(R"({"player":{"lojaId":"4"}})"));

  EXPECT_TRUE(identityRebound({4, "", 2, ""}, {5, "", 2, ""}));
  EXPECT_TRUE(identityRebound({4, "", 2, ""}, {4, "", 3, ""}));
  EXPECT_FALSE(identityRebound({0, "", 0, ""}, {4, "", 3, ""}));
  EXPECT_FALSE(identityRebound({4, "", 0, ""}, {4, "", 3, ""}));

  EXPECT_TRUE(shouldReloadBoundPayloads({}, {4, "", 0, ""}));
  EXPECT_TRUE(shouldReloadBoundPayloads({4, "", 0, ""}, {5, "", 0, ""}));
  EXPECT_FALSE(shouldReloadBoundPayloads({4, "", 2, ""}, {4, "x", 2, ""}));
  EXPECT_FALSE(shouldReloadBoundPayloads({4, "", 0, ""}, {}));
}

}  // namespace
}  // namespace radio
