#include "announce/call_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/result_matchers.h"

namespace radio {
namespace {

using ::radio::testing::FailsWithText;

// The built call after the article fix-up, as the pipeline speaks it offline.
callResult offlineCall(std::string_view kind, const callValueMap& v, int previous = -1, CallForm form = {}) {
  if (!formHasText(form)) form = defaultCallForm(kind);
  callResult r = buildCallResult(kind, v, previous, form);
  r.text = applyCallArticles(kind, r.text, v);
  r.speech = applyCallArticles(kind, r.speech, v);
  return r;
}

TEST(CallForms, BuildsCallsFromTheBuiltInForms) {
  struct Case {
    std::string name, kind;
    callValueMap values;
    std::string text, speech;
  } cases[] = {
      {"female, trimmed, article",
       "interno",
       {{"genero", "Feminino"}, {"funcionario", " Ana "}, {"setor", "Padaria"}},
       "Atenção funcionária Ana, favor comparecer à padaria.",
       "Atenção funcionária Ana, favor comparecer à padaria."},
      {"male", "interno", {{"genero", "homem"}, {"funcionario", "João"}, {"setor", "Açougue"}},
       "Atenção funcionário João, favor comparecer ao açougue.", "Atenção funcionário João, favor comparecer ao açougue."},
      {"no gender: neutral fallback", "interno", {{"funcionario", "Ana"}, {"setor", "Frios"}},
       "Atenção Ana, favor comparecer ao setor de Frios.", "Atenção Ana, favor comparecer ao setor de Frios."},
      {"cash desk", "interno", {{"genero", "f"}, {"funcionario", "Ana"}, {"setor", "Caixa 2"}},
       "Atenção funcionária Ana, favor comparecer ao caixa 2.", "Atenção funcionária Ana, favor comparecer ao caixa 2."},
      {"accents folded", "interno", {{"genero", "m"}, {"funcionario", "Rui"}, {"setor", "FISCALIZAÇÃO"}},
       "Atenção funcionário Rui, favor comparecer à fiscalização.",
       "Atenção funcionário Rui, favor comparecer à fiscalização."},
      {"plate spelled, colour word dropped",
       "estacionamento",
       {{"modelo", "Gol"}, {"cor", "cor prata"}, {"placa", "abc1d23"}},
       "Atenção proprietário do veículo Gol, prata, placa ABC1D23, favor comparecer ao estacionamento.",
       "Atenção proprietário do veículo Gol, prata, placa A-B-C-1-D-2-3, favor comparecer ao estacionamento. "
       "Proprietário do veículo Gol, prata, placa A-B-C-1-D-2-3, favor comparecer ao estacionamento."},
      {"other gender, gendered forms only", "interno", {{"genero", "outro"}, {"funcionario", "Ana"}, {"setor", "x"}}, "",
       ""},
      {"plate of 8", "estacionamento", {{"modelo", "Gol"}, {"cor", "prata"}, {"placa", "abc-1234"}}, "", ""},
      {"blank name", "interno", {{"genero", "f"}, {"funcionario", "  "}, {"setor", "Padaria"}}, "", ""},
      {"unknown kind", "recado", {{"text", "oi"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callResult r = offlineCall(c.kind, c.values);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.speech, c.speech);
  }
}

TEST(CallForms, ValuesHoldingPlaceholdersAreNotFilledAgain) {
  callValueMap v{{"funcionario", "{setor}"}, {"setor", "{funcionario}"}};
  EXPECT_EQ(fillCallTemplate("{funcionario} / {setor} / {outro}", v, false), "{setor} / {funcionario} / {outro}");
  EXPECT_EQ(fillCallTemplate("{x{setor}}", v, false), "{x{funcionario}}");
  EXPECT_EQ(fillCallTemplate("Olá funcionário (a) {funcionario}", {{"funcionario", "Ana"}, {"cargo", "funcionária"}},
                             false),
            "Olá funcionária Ana");
}

TEST(CallForms, TemplatesRotateOverAtMostEight) {
  CallForm three;
  three.Templates = {"a {funcionario}", "b {funcionario}", "c {funcionario}"};
  CallForm nine;
  for (int i = 0; i < 9; ++i) nine.Templates.push_back(std::to_string(i));
  struct Case {
    const CallForm* form;
    int previous;
    int want;
  } cases[] = {{&three, -1, 0}, {&three, 0, 1}, {&three, 2, 0}, {&nine, 7, 0}, {&nine, 6, 7}, {&nine, 8, 1}};
  for (const Case& c : cases) {
    auto [tmpl, index] = pickTemplate(c.previous, "", *c.form);
    EXPECT_EQ(index, c.want) << c.previous;
    EXPECT_EQ(tmpl, c.form->Templates[static_cast<size_t>(c.want)]);
  }
  callResult r = buildCallResult("interno", {{"funcionario", "Ana"}, {"setor", "Frios"}}, 2, three);
  EXPECT_EQ(r.text, "a Ana");
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(callPickKey("interno", {{"genero", "Mulher"}}), "interno:f");
  EXPECT_EQ(callPickKey("interno", {{"genero", "?"}}), "interno");
}

TEST(CallForms, RewritesThatChangeTheGenderAreRefused) {
  struct Case {
    std::string genero, speech;
    bool keep;
  } cases[] = {
      {"m", "Atenção Funcionária Ana", false}, {"f", "Funcionário Ana, venha", true},
      {"f", "Atenção funcionário Ana", false}, {"m", "Atenção funcionário João", true},
      {"", "   ", false},                        {"", "qualquer", true},
  };
  for (const Case& c : cases) EXPECT_EQ(keepRewritten({{"genero", c.genero}}, c.speech), c.keep) << c.speech;

  EXPECT_THAT(decideCallRewrite(true, true, "d", "ds", "r", {}, "rs"), FailsWithText("texto recusado"));
  EXPECT_THAT(decideCallRewrite(true, false, "d", "ds", "r", {{"genero", "m"}}, "funcionária"),
              FailsWithText("texto recusado"));
  auto draft = decideCallRewrite(false, false, "d", "ds", "r", {}, "rs");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "d");
  EXPECT_FALSE(draft->rewritten);
  auto kept = decideCallRewrite(true, false, "d", "ds", "r", {}, "rs");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->speech, "rs");
  EXPECT_TRUE(kept->rewritten);
}

TEST(CallForms, ReplayReference) {
  EXPECT_EQ(callReplayRef("interno", {{"setor", "Padaria"}, {"funcionario", "Ana"}}),
            R"({"kind":"interno","values":{"funcionario":"Ana","setor":"Padaria"}})");
  EXPECT_EQ(callReplayRef("livre", {{"text", "x"}}), "");
  EXPECT_EQ(callReplayRef("", {}), "");
}

}  // namespace
}  // namespace radio
