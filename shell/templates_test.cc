#include "shell/templates.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

TEST(TemplatesTest, BuiltInConfigurationHoldsWhatTheFormsNeed) {
  auto t = loadTemplates();
  ASSERT_TRUE(t.has_value()) << t.error().Text();

  ASSERT_EQ(t->Lists["setor"].size(), 21u);
  EXPECT_EQ(t->Lists["setor"].front(), "açougue");
  EXPECT_EQ(t->Lists["setor"].back(), "estacionamento");
  ASSERT_EQ(t->Lists["modelo"].size(), 30u);
  EXPECT_EQ(t->Lists["modelo"].front(), "Gol");
  ASSERT_EQ(t->Lists["cor"].size(), 12u);
  EXPECT_EQ(t->Lists["cor"].back(), "laranja");

  ASSERT_EQ(t->Vignettes.size(), 3u);
  EXPECT_EQ(t->Vignettes[1].ID, "aeroporto");
  EXPECT_DOUBLE_EQ(t->Vignettes[1].Duration, 2.5);

  ASSERT_EQ(t->Categories.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& c : t->Categories) ids.push_back(c.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"padaria", "institucional", "estacionamento", "livre"}));
  EXPECT_EQ(t->Categories[0].Presets.size(), 3u);
  const auto& parking = t->Categories[2];
  ASSERT_TRUE(parking.Form.has_value());
  EXPECT_EQ(parking.Form->Repeat, 2);
  ASSERT_EQ(parking.Form->Fields.size(), 3u);
  EXPECT_EQ(parking.Form->Fields[2].Type, "plate");
  EXPECT_EQ(parking.Form->Fields[2].MinLength, 7);
  EXPECT_EQ(parking.Form->Fields[2].MaxLength, 7);
  const auto& free = t->Categories[3];
  ASSERT_TRUE(free.Freeform.has_value());
  EXPECT_EQ(free.Freeform->MinLength, 3);
  EXPECT_EQ(free.Freeform->MaxLength, 400);
  EXPECT_EQ(free.Freeform->Suggestions.size(), 3u);

  const Config& d = t->Defaults;
  EXPECT_EQ(d.ModelID, "eleven_multilingual_v2");
  EXPECT_EQ(d.DuckLevel, 10);
  EXPECT_EQ(d.SpotDuckLevel, 0);
  EXPECT_EQ(d.FadeDownMs, 400);
  EXPECT_EQ(d.FadeUpMs, 800);
  EXPECT_EQ(d.Voices->at("livre"), "4NRXT5DGqWzIcL6iVqtF");
  EXPECT_EQ(d.Vignette, "sino");
  EXPECT_FALSE(d.VignetteEnabled->at("estacionamento"));
  EXPECT_TRUE(d.ChimeOn());
}

TEST(TemplatesTest, PageFormWritesAbsentFormsAsNull) {
  auto t = loadTemplates();
  ASSERT_TRUE(t.has_value());
  auto j = templatesJSON(*t);
  EXPECT_TRUE(j["categories"][0]["form"].is_null());
  EXPECT_TRUE(j["categories"][0]["freeform"].is_null());
  EXPECT_EQ(j["categories"][1]["form"]["fields"][1]["list"], "setor");
  EXPECT_EQ(j["defaults"]["duckLevel"], 10);
  // The page's form decodes back to the same record.
  auto again = decodeTemplates(j.dump());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(templatesJSON(*again), j);
}

TEST(TemplatesTest, BrokenDocumentIsAnError) {
  EXPECT_FALSE(decodeTemplates("{").has_value());
  EXPECT_FALSE(decodeTemplates("[]").has_value());
  EXPECT_FALSE(decodeTemplates(R"({"defaults": {"duckLevel": "loud"}})").has_value());
}

}  // namespace
}  // namespace radio
