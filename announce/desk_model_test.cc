#include "announce/desk_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "announce/desk_layout.h"
#include "testing/result_matchers.h"

namespace radio {
namespace {

using ::radio::testing::FailsWith;

DeskAppUI parse(std::string_view text) {
  auto ui = parseDeskAppUI(text);
  EXPECT_OK(ui) << text;
  return ui ? *ui : DeskAppUI{};
}

std::vector<std::string> ids(const DeskAppUI& ui) {
  std::vector<std::string> out;
  for (const auto& b : buttonsOf(ui)) out.push_back(b.ID);
  return out;
}

TEST(DeskPush, EnvelopeIsReadOnlyWithoutTopLevelButtonsOrChime) {
  struct Case {
    const char* name;
    const char* push;
    std::vector<std::string> want;
  } cases[] = {
      {"inside data", R"({"type":"deskAppUI","data":{"buttons":[{"id":"in"}]}})", {"in"}},
      {"top level wins", R"({"buttons":[{"id":"top"}],"data":{"buttons":[{"id":"in"}]}})", {"top"}},
      {"top-level chime wins", R"({"chime":{"id":"c","url":"https://h/c"},"data":{"buttons":[{"id":"in"}]}})", {}},
      {"data not an object", R"({"data":"{\"buttons\":[{\"id\":\"in\"}]}"})", {}},
      {"null buttons still look inside", R"({"buttons":null,"data":{"buttons":[{"id":"in"}]}})", {"in"}},
      {"nested envelope", R"({"data":{"data":{"buttons":[{"id":"deep"}]}}})", {"deep"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(parse(c.push)), c.want) << c.name;
}

TEST(DeskPush, AvailabilityAndDefaultCalls) {
  using Calls = std::optional<std::vector<std::string>>;
  const Calls defaults = std::vector<std::string>{"interno", "estacionamento", "livre"};
  struct Case {
    const char* name;
    const char* push;
    bool available;
    Calls calls;
  } cases[] = {
      {"buttons make it available", R"({"buttons":[{"id":"b"}]})", true, defaults},
      {"a chime makes it available", R"({"chime":{"url":"https://h/c.mp3"}})", true, defaults},
      {"nothing: not available, no default calls", R"({"lists":{"setor":["A"]}})", false, std::nullopt},
      {"explicit available", R"({"available":true})", true, defaults},
      {"empty list stands", R"({"available":true,"calls":[]})", true, std::vector<std::string>{}},
      {"calls switched off", R"({"available":true,"callsEnabled":false})", true, std::nullopt},
      {"kept when not available", R"({"available":false,"calls":["livre"]})", false,
       std::vector<std::string>{"livre"}},
  };
  for (const auto& c : cases) {
    DeskAppUI ui = parse(c.push);
    EXPECT_EQ(ui.Available, c.available) << c.name;
    EXPECT_EQ(ui.Calls, c.calls) << c.name;
  }
}

TEST(DeskPush, NotAvailableEmptiesButtonsChimeAndTriggersButKeepsTheRest) {
  DeskAppUI ui = parse(R"({"available":false,"buttons":[{"id":"b"}],"chime":{"id":"c","url":"https://h/c"},
      "hidTriggers":[{"vid":"046d","pid":"c31c","key":"a","buttonId":"b"}],"accent":"#f00",
      "lists":{"setor":["Padaria"]},"voice":{"voiceId":"v1","name":"Ana"},"ofertaEnabled":true})");
  EXPECT_FALSE(ui.Buttons.has_value());
  EXPECT_EQ(ui.Chime, DeskAppAsset{});
  EXPECT_TRUE(ui.HidTriggers.empty());
  EXPECT_EQ(ui.Accent, "#f00");
  EXPECT_EQ(ui.Voice.Name, "Ana");
  EXPECT_TRUE(ui.OfertaEnabled);
  ASSERT_TRUE(ui.Lists.has_value());
  EXPECT_EQ(ui.Lists->at("setor"), std::vector<std::string>{"Padaria"});
}

TEST(DeskPush, ButtonsAreNormalised) {
  std::string variants;
  for (int i = 0; i < 10; ++i) {
    variants += std::string(i ? "," : "") + R"({"url":"https://h/)" + std::to_string(i) + R"(","checksum":"AB )" +
                std::to_string(i) + R"("})";
  }
  DeskAppUI ui = parse(R"({"buttons":[
      {"id":" b1 ","checksum":" D41D8CD9\t8F00B204 E9800998ECF8427E\n","kind":"  ",
       "imageUrl":" HTTPS://cdn/x.png ","imageChecksum":"AA BB","ready":true,"variants":[)" + variants + R"(]},
      {"id":"b2","kind":" jingle ","imageUrl":"http://cdn/x.png","imageChecksum":"aa"}]})");
  ASSERT_EQ(buttonsOf(ui).size(), 2u);
  const DeskAppButton& b1 = buttonsOf(ui)[0];
  EXPECT_EQ(b1.ID, " b1 ") << "ids are kept as sent";
  EXPECT_EQ(b1.Checksum, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(b1.Kind, "spot");
  EXPECT_EQ(b1.ImageURL, "HTTPS://cdn/x.png");
  EXPECT_EQ(b1.ImageChecksum, "aabb");
  ASSERT_EQ(b1.Variants.size(), 8u);
  EXPECT_EQ(b1.Variants[7].URL, "https://h/7");
  EXPECT_EQ(b1.Variants[7].ID, "ab7") << "a variant without id takes its normalised checksum";
  const DeskAppButton& b2 = buttonsOf(ui)[1];
  EXPECT_EQ(b2.Kind, "jingle");
  EXPECT_EQ(b2.ImageURL, "");
  EXPECT_EQ(b2.ImageChecksum, "");
}

TEST(DeskPush, TriggersAreNormalisedAndIncompleteOnesDropped) {
  DeskAppUI ui = parse(R"({"buttons":[{"id":"b"}],"hidTriggers":[
      {"vid":"0x46d","pid":"c31c","key":"vk_a","buttonId":" b ","debounceMs":250},
      {"vid":"046d","pid":"c31c","key":"F1","buttonId":"b"}]})");
  EXPECT_EQ(ui.HidTriggers, (std::vector<HidTrigger>{{"046D", "C31C", "A", "b", 250}}));
}

TEST(DeskPush, AWrongTypedKeyRejectsTheWholePush) {
  for (const char* push : {
           R"({"buttons":"b1"})",
           R"({"buttons":[{"id":7}]})",
           R"({"buttons":[{"id":"b","variants":[{"fileId":"9"}]}]})",
           R"({"buttons":[{"id":"b","enabled":"yes"}]})",
           R"({"deskRequests":1})",
           R"({"lists":{"setor":"Padaria"}})",
           R"({"callForms":{"interno":{"fields":{}}}})",
           R"({"hidTriggers":[{"debounceMs":1.5}]})",
           R"({"chime":{"durationSec":"3"}})",
           R"({"type":5})",
           R"({"data":{"buttons":{"id":"b"}}})",
           R"([1,2])",
           "not json",
       }) {
    EXPECT_THAT(parseDeskAppUI(push), FailsWith(ErrorCode::Invalid)) << push;
  }
}

TEST(DeskPush, ViewJSONKeepsKeyOrderAndLeavesOutEmptyOptionalKeys) {
  DeskAppUI ui = parse(R"({"buttons":[{"id":"b","label":"Caixa","duckLevel":30,"new":false}],
      "buttonsEnabled":true,"deskRequests":true})");
  EXPECT_EQ(toJSON(ui).dump(),
            R"({"available":true,"voice":{"voiceId":"","name":""},)"
            R"("chime":{"id":"","url":"","checksum":"","durationSec":0},)"
            R"("buttons":[{"id":"b","label":"Caixa","group":"","fileId":0,"url":"","checksum":"","kind":"spot",)"
            R"("ready":false,"failed":false,"duckLevel":30}],"accent":"","lists":null,)"
            R"("calls":["interno","estacionamento","livre"],"buttonsEnabled":true,)"
            R"("ofertaEnabled":false,"avisosEnabled":false,"deskRequests":true,)"
            R"("modules":{"oferta":false,"avisos":false,"alertas":false,"colaborador":false,"veiculo":false},)"
            R"("avisoPlayOnce":false})");
}

TEST(DeskPush, ClipsOfAButton) {
  DeskAppButton b{.ID = "b", .FileID = 9, .URL = "https://h/own", .Checksum = "own"};
  std::vector<DeskAppClip> own = {{"own", "https://h/own", "own", 9}};
  EXPECT_EQ(buttonClips(b), own);

  b.Variants = {{.ID = "", .URL = "", .Checksum = ""}};
  EXPECT_EQ(buttonClips(b), own) << "no usable variant: the button's own clip";

  b.Variants = {{.URL = "https://h/v1", .Checksum = "c1"}, {}, {.ID = "v3", .Checksum = "c3", .FileID = 4}};
  EXPECT_EQ(buttonClips(b), (std::vector<DeskAppClip>{{"c1", "https://h/v1", "c1", 9}, {"v3", "", "c3", 4}}));

  EXPECT_TRUE(buttonClips(DeskAppButton{.ID = "b"}).empty());
  EXPECT_EQ(buttonClips(DeskAppButton{.ID = "b", .URL = "https://h/x"}),
            (std::vector<DeskAppClip>{{"b", "https://h/x", "", 0}}));
}

TEST(DeskLayout, SafeFolderNames) {
  struct Case {
    std::string id, want;
  } cases[] = {
      {"", "x"},
      {"   ", "x"},
      {"...", "x"},
      {"..", "x"},
      {" b1 ", "b1"},
      {"a/b\\c", "a_b_c"},
      {"../..", ".._.."},
      {std::string("a\0b", 3), "a_b"},
      {std::string("\0", 1), "_"},
      {"x\x01y\x7f", "x_y_"},
      {"Caixa ação", "Caixa ação"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeID(c.id), c.want) << '"' << c.id << '"';
  EXPECT_EQ(clipFileName(""), "nocheck.qvr");
  EXPECT_EQ(clipFileName("a/b\\c"), "a_b_c.qvr");
  EXPECT_EQ(clipFileName(std::string("ab\0", 3)), "ab_.qvr");
}

TEST(DeskLayout, DirectlyInside) {
  EXPECT_TRUE(directlyInside("/d/buttons/b1", "/d/buttons"));
  EXPECT_FALSE(directlyInside("/d/buttons/", "/d/buttons"));
  EXPECT_FALSE(directlyInside("/d/buttons/..", "/d/buttons"));
  EXPECT_FALSE(directlyInside("/d/buttons/.", "/d/buttons"));
  EXPECT_FALSE(directlyInside("/d/buttons/a/b", "/d/buttons"));
  EXPECT_FALSE(directlyInside(std::string("/d/buttons/a\0b", 14), "/d/buttons"));
}

}  // namespace
}  // namespace radio
