#include "announce/call_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "testing/result_matchers.h"

namespace radio {
namespace {

using ::radio::testing::FailsWith;

CallForms decodeForms(std::string_view text) {
  auto j = json::Parse(text);
  EXPECT_OK(j);
  CallForms forms;
  EXPECT_OK(Decode(*j, forms));
  return forms;
}

TEST(CallFormDecode, ReadsEveryKeyAndIgnoresUnknownOnes) {
  CallForms forms = decodeForms(R"({"interno":{"templateM":"M {funcionario}","speechRepeat":3,
      "templatesF":["F1","F2"],"extra":true,
      "fields":[{"id":"setor","label":"Setor","type":"combo","list":"setor","minLength":2,"maxLength":40}]}})");
  ASSERT_EQ(forms.size(), 1u);
  const CallForm& f = forms.at("interno");
  EXPECT_EQ(f.TemplateM, "M {funcionario}");
  EXPECT_EQ(f.SpeechRepeat, 3);
  EXPECT_EQ(f.TemplatesF, (std::vector<std::string>{"F1", "F2"}));
  ASSERT_EQ(f.Fields.size(), 1u);
  EXPECT_EQ(f.Fields[0], (CallField{"setor", "Setor", "combo", "setor", 2, 40}));
}

TEST(CallFormDecode, AWrongTypedKeyAnywhereFailsTheWhole) {
  for (const char* text : {
           R"({"interno":"not a form"})",
           R"({"interno":{"template":7}})",
           R"({"interno":{"speechRepeat":1.5}})",
           R"({"interno":{"templates":"one"}})",
           R"({"interno":{"fields":[{"minLength":"2"}]}})",
           R"(["interno"])",
       }) {
    auto j = json::Parse(text);
    ASSERT_OK(j);
    CallForms forms{{"kept", CallForm{.Template = "t"}}};
    EXPECT_THAT(Decode(*j, forms), FailsWith(ErrorCode::Invalid)) << text;
    EXPECT_EQ(forms.size(), 1u) << "a failed decode must leave the target: " << text;
  }
}

TEST(CallFormEncode, KeyOrderAndEmptyKeysLeftOut) {
  CallForm f{.Template = "T", .TemplateRepeat = "R", .SpeechRepeat = 2, .TemplatesM = {"M"},
             .Fields = {{.ID = "placa", .Label = "Placa", .Type = "text"}}};
  EXPECT_EQ(encodeCallForm(f).dump(),
            R"({"template":"T","templateRepeat":"R","speechRepeat":2,"templatesM":["M"],)"
            R"("fields":[{"id":"placa","label":"Placa","type":"text","list":"","minLength":0,"maxLength":0}]})");
  EXPECT_EQ(encodeCallForm(CallForm{}).dump(), "{}");
}

TEST(CallFormEncode, RoundTripsThroughDecode) {
  CallForms in{{"estacionamento", defaultCallForm("estacionamento")}, {"interno", defaultCallForm("interno")}};
  CallForms out = decodeForms(encodeCallForms(in).dump());
  EXPECT_EQ(out, in);
}

TEST(CallFormDefaults, BuiltInForms) {
  CallForm interno = defaultCallForm("interno");
  EXPECT_EQ(interno.TemplateF, "Atenção funcionária {funcionario}, favor comparecer ao setor de {setor}.");
  EXPECT_EQ(interno.SpeechRepeat, 1);
  ASSERT_EQ(interno.Fields.size(), 3u);
  EXPECT_EQ(interno.Fields[2], (CallField{"setor", "Setor", "combo", "setor", 2, 0}));
  CallForm est = defaultCallForm("estacionamento");
  EXPECT_EQ(est.SpeechRepeat, 2);
  EXPECT_TRUE(est.Fields.empty());
  EXPECT_EQ(defaultCallForm("livre"), CallForm{});
}

TEST(CallFormResolve, CompletesTheServerFormFromTheBuiltInOne) {
  const CallForm interno = defaultCallForm("interno");
  const CallForm est = defaultCallForm("estacionamento");
  struct Case {
    const char* name;
    std::string kind;
    CallForms forms;
    CallForm want;
  };
  std::vector<Case> cases = {
      {"no entry", "interno", {{"estacionamento", {.Template = "x"}}}, interno},
      {"empty entry", "estacionamento", {{"estacionamento", {}}}, est},
      {"empty livre stands", "livre", {{"livre", {}}}, CallForm{.SpeechRepeat = 1}},
      {"blank template counts as text", "estacionamento", {{"estacionamento", {.Template = " "}}},
       CallForm{.Template = " ", .TemplateRepeat = est.TemplateRepeat, .SpeechRepeat = 2}},
      {"interno neutral template keeps gendered ones empty", "interno", {{"interno", {.Template = "N"}}},
       CallForm{.Template = "N", .SpeechRepeat = 1, .Fields = interno.Fields}},
      {"interno male list keeps the female built-in", "interno", {{"interno", {.TemplatesM = {"M1"}}}},
       CallForm{.TemplateF = interno.TemplateF, .SpeechRepeat = 1, .TemplatesM = {"M1"}, .Fields = interno.Fields}},
      {"fields only", "interno", {{"interno", {.SpeechRepeat = 4, .Fields = {{.ID = "a"}}}}},
       CallForm{.TemplateM = interno.TemplateM, .TemplateF = interno.TemplateF, .SpeechRepeat = 4,
                .Fields = {{.ID = "a"}}}},
      {"unknown kind with text", "aniversario", {{"aniversario", {.Template = "Parabéns"}}},
       CallForm{.Template = "Parabéns", .SpeechRepeat = 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveCallForm(c.kind, &c.forms), c.want) << c.name;
  }
  EXPECT_EQ(resolveCallForm("interno", nullptr), interno);
}

}  // namespace
}  // namespace radio
