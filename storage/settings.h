#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace radio {

// The radio's settings: speech model, duck levels, fade times, voices and
// vignettes per announcement category, chime and debug flags.
//
// Absent optional values and maps, empty texts, zero numbers and a false
// Debug all mean "not given" when one layer is merged over another.
struct Config {
  std::string ModelID;                                         // "modelId"
  int DuckLevel = 0;                                           // "duckLevel", percent
  std::optional<int> SpotDuckLevel;                            // "spotDuckLevel", left out when absent
  int FadeDownMs = 0;                                          // "fadeDownMs"
  int FadeUpMs = 0;                                            // "fadeUpMs"
  std::optional<std::map<std::string, std::string>> Voices;    // "voices", per category
  std::string Vignette;                                        // "vignette"
  std::optional<std::map<std::string, bool>> VignetteEnabled;  // "vignetteEnabled", per category
  std::optional<bool> ChimeEnabled;                            // "chimeEnabled", null when absent
  bool Debug = false;                                          // "debug"

  // The chime plays unless it was turned off.
  bool ChimeOn() const { return ChimeEnabled.value_or(true); }

  friend bool operator==(const Config&, const Config&) = default;
};

// `patch` over `base`: given texts and non-zero numbers replace, given
// optional values replace, Debug only ever turns on, and given maps add or
// replace entries without removing any.
Config mergeConfig(const Config& base, const Config& patch);

// The document form: one JSON object, keys in field order. Compact for the
// database row; indented by two spaces for config.json.
std::string EncodeConfig(const Config& c, bool indent = false);
// Reads the document form. Unknown keys are ignored and null counts as not
// given; text that is not JSON, or a member of the wrong type, fails the
// whole document (code "invalid"), so a damaged layer is skipped whole.
Result<Config> DecodeConfig(std::string_view json);

}  // namespace radio
