#include "internal/learntext/learntext.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

struct NormalizeCase {
  const char* list;
  const char* value;
  const char* want;
};

TEST(NormalizeLearn, TrimsAndLowersOnlyTheColourAndSectorLists) {
  const NormalizeCase cases[] = {
      {"cor", "  Azul Marinho \t", "azul marinho"},
      {"setor", "AÇOUGUE", "açougue"},
      // Full lower case: the dotted capital I becomes two code points.
      {"setor", "İ", "i\u0307"},
      {"cor", "ÉCRU", "écru"},
      // Other lists, and the names in another case, keep the typed case.
      {"placa", " ABC-1234 ", "ABC-1234"},
      {"Cor", "Azul", "Azul"},
      {"SETOR", "Padaria", "Padaria"},
      {"cor ", "Azul", "Azul"},
      // Unicode white space counts as white space.
      {"nome", "\u00a0\u2003Maria\u3000", "Maria"},
      {"cor", " \t\n ", ""},
      {"placa", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeLearn(c.list, c.value), c.want) << c.list << " / " << c.value;
  }
}

TEST(NormalizeLearn, InvalidUtf8DoesNotCrash) {
  EXPECT_FALSE(normalizeLearn("cor", " \xff\xfe ").empty());
  EXPECT_EQ(normalizeLearn("placa", "\xc3"), "\xc3");
}

struct InListCase {
  std::vector<std::string> values;
  const char* value;
  bool want;
};

TEST(InList, MatchesTrimmedUnderCaseFolding) {
  const InListCase cases[] = {
      {{"Azul", "Verde"}, "verde", true},
      {{"  AÇOUGUE  "}, "açougue ", true},
      {{"STRASSE"}, "straße", true},
      {{"Ὀδυσσεύς"}, "ὀδυσσεύς", true},
      {{"Azul"}, "Azul claro", false},
      {{"Azul"}, "", false},
      {{}, "Azul", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inList(c.values, c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace radio
