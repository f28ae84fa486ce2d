#include "core/family.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(FamilyKey, FromFileNames) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Oferta Carnes 01.mp3", "carnes mp3"},
      {"SPOT_Açougue_2024_Novo.mp3", "acougue novo"},
      {"Loja 123 Frios.mp3", "123 frios"},  // three digits stay
      {"Ofertas.mp3", "mp3"},
      {"Oferta - Spot", ""},
      {"Velmar Atacadista - Dom Torado da Loja", ""},
      {"Frios 12345 Oferta", "frios 12345"},  // five digits stay
      {"Queijo 7 de 2024", "queijo"},
      {"PROMOÇÃO Pão Francês.wav", "pao frances"},
      {"Ångström", "ångstrom"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommercialFamilyKey(c.name), c.key) << c.name;
  }
}

TEST(FamilyKey, FoldingKeepsOtherLatinLetters) {
  EXPECT_EQ(foldPT("PROMOÇÃO Pão"), "promocao pao");
  EXPECT_EQ(foldPT("Ångström"), "ångstrom");
  EXPECT_EQ(foldPT("ÑÜÉÍÓ æøý"), "nueio æøý");
}

TEST(FamilyKey, EveryListedStopWordIsDropped) {
  for (const auto& w : familyStopWords()) {
    EXPECT_TRUE(commercialFamilyTokens(w + " x").size() == 1) << w;
  }
  // Near misses of stop-words are family words.
  EXPECT_EQ(CommercialFamilyKey("ofertao lojas"), "ofertao lojas");
}

TEST(ThemeKey, LabelBeforeDash) {
  EXPECT_EQ(commercialThemeKey("Unidade Centro - Oferta Carnes.mp3"), "carnes mp3");
  // An empty label, or one longer than 40 characters, is not a label.
  EXPECT_EQ(commercialThemeKey(" - Peixe Fresco"), "peixe fresco");
  std::string label40(40, 'x');
  std::string label41(41, 'x');
  EXPECT_EQ(commercialThemeKey(label40 + " - Peixe Fresco"), "peixe fresco");
  EXPECT_EQ(commercialThemeKey(label41 + " - Peixe Fresco"), label41 + " peixe");
  // Characters, not bytes: forty accented letters are still a label.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "ã";
  EXPECT_EQ(commercialThemeKey(accented + " - Peixe Fresco"), "peixe fresco");
}

TEST(FamilyKey, Matching) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"carnes", "carnes mp3", true},   {"carnes mp3", "carnes", true},
      {"carnes mp3", "carnes frescas", false}, {"", "", false},
      {"carnes", "", false},            {"carnes  mp3", "carnes mp3", true},
      {"mp3", "carnes mp3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(familyKeysMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
  }
}

TEST(FamilyKey, AppendAndOverlap) {
  std::vector<std::string> fams = {"carnes"};
  EXPECT_EQ(appendFamily(fams, "Oferta Carnes 01.mp3"), fams);
  EXPECT_EQ(appendFamily(fams, "Oferta - Spot"), fams);
  EXPECT_EQ(appendFamily(fams, "Frios Sadia.mp3"), (std::vector<std::string>{"carnes", "frios sadia"}));
  EXPECT_TRUE(familiesOverlap(fams, "Carnes Nobres.mp3"));
  EXPECT_FALSE(familiesOverlap(fams, "Frios.mp3"));
  EXPECT_FALSE(familiesOverlap({""}, "Oferta - Spot"));
}

}  // namespace
}  // namespace core
