#include "storage/settings.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

Config builtins() {
  Config c;
  c.ModelID = "eleven_multilingual_v2";
  c.DuckLevel = 10;
  c.SpotDuckLevel = 0;
  c.FadeDownMs = 400;
  c.FadeUpMs = 800;
  c.Voices = std::map<std::string, std::string>{{"padaria", "voz-padaria-00000001"},
                                                {"livre", "voz-livre-0000000001"}};
  c.Vignette = "sino";
  c.VignetteEnabled = std::map<std::string, bool>{{"padaria", true}, {"estacionamento", false}};
  c.ChimeEnabled = true;
  return c;
}

TEST(MergeConfig, ZeroAndEmptyMeanNotGiven) {
  Config patch;
  patch.Debug = false;
  EXPECT_EQ(mergeConfig(builtins(), patch), builtins());

  patch.DuckLevel = -5;
  patch.FadeUpMs = 1200;
  patch.ModelID = "eleven_turbo";
  Config got = mergeConfig(builtins(), patch);
  EXPECT_EQ(got.DuckLevel, -5);
  EXPECT_EQ(got.FadeUpMs, 1200);
  EXPECT_EQ(got.FadeDownMs, 400);
  EXPECT_EQ(got.ModelID, "eleven_turbo");
  EXPECT_EQ(got.Vignette, "sino");
}

TEST(MergeConfig, OptionalsReplaceAndDebugOnlyTurnsOn) {
  Config off;
  off.ChimeEnabled = false;
  off.SpotDuckLevel = 0;
  Config c = mergeConfig(builtins(), off);
  EXPECT_FALSE(c.ChimeOn());
  c = mergeConfig(c, Config{});
  EXPECT_FALSE(c.ChimeOn());
  EXPECT_EQ(c.SpotDuckLevel, 0);

  Config on;
  on.Debug = true;
  c = mergeConfig(c, on);
  EXPECT_TRUE(c.Debug);
  Config notDebug;
  notDebug.Debug = false;
  EXPECT_TRUE(mergeConfig(c, notDebug).Debug);

  EXPECT_TRUE(Config{}.ChimeOn());
}

TEST(MergeConfig, MapsAddAndReplaceButNeverRemove) {
  Config patch;
  patch.Voices = std::map<std::string, std::string>{{"estacionamento", "voz-nova"}, {"livre", "outra"}};
  patch.VignetteEnabled = std::map<std::string, bool>{};
  Config got = mergeConfig(builtins(), patch);
  EXPECT_EQ(*got.Voices, (std::map<std::string, std::string>{{"padaria", "voz-padaria-00000001"},
                                                            {"livre", "outra"},
                                                            {"estacionamento", "voz-nova"}}));
  EXPECT_EQ(got.VignetteEnabled, builtins().VignetteEnabled);

  Config overNothing = mergeConfig(Config{}, patch);
  EXPECT_EQ(overNothing.Voices->size(), 2u);
}

TEST(ConfigDocument, FieldOrderOptionalsAndRoundTrip) {
  Config c = builtins();
  c.SpotDuckLevel.reset();
  c.ChimeEnabled.reset();
  c.Voices.reset();
  EXPECT_EQ(EncodeConfig(c),
            R"({"modelId":"eleven_multilingual_v2","duckLevel":10,"fadeDownMs":400,"fadeUpMs":800,)"
            R"("voices":null,"vignette":"sino","vignetteEnabled":{"estacionamento":false,"padaria":true},)"
            R"("chimeEnabled":null,"debug":false})");

  Config full = builtins();
  full.Debug = true;
  for (bool indent : {false, true}) {
    auto back = DecodeConfig(EncodeConfig(full, indent));
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, full);
  }
  EXPECT_EQ(EncodeConfig(Config{}, true).substr(0, 20), "{\n  \"modelId\": \"\",\n ");
}

TEST(ConfigDocument, NullsUnknownKeysAndKeyCase) {
  auto c = DecodeConfig(R"({"fadeUpMs":1200,"chimeEnabled":null,"voices":{"livre":null},
                            "extra":[1,2],"DuckLevel":7})");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->FadeUpMs, 1200);
  EXPECT_EQ(c->DuckLevel, 7);
  EXPECT_FALSE(c->ChimeEnabled.has_value());
  EXPECT_EQ(*c->Voices, (std::map<std::string, std::string>{{"livre", ""}}));
  EXPECT_FALSE(c->VignetteEnabled.has_value());
}

TEST(ConfigDocument, WrongTypesFailTheDocument) {
  const char* bad[] = {
      R"({"duckLevel":"10"})",     R"({"duckLevel":10.5})",       R"({"fadeUpMs":1e3})",
      R"({"duckLevel":99999999999})", R"({"voices":["a"]})",       R"({"voices":{"a":1}})",
      R"({"vignetteEnabled":{"a":"yes"}})", R"({"chimeEnabled":"true"})", R"({"debug":1})",
      R"({"modelId":5})",          R"([1,2])",                    R"({"modelId":)",
      "",
  };
  for (const char* text : bad) {
    auto c = DecodeConfig(text);
    EXPECT_FALSE(c.has_value()) << text;
    if (!c) {
      EXPECT_TRUE(c.error().Is(ErrorCode::Invalid)) << text;
    }
  }
}

}  // namespace
}  // namespace radio
