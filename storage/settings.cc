#include "storage/settings.h"

#include <array>
#include <climits>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/unicode.h"

namespace radio {

Config mergeConfig(const Config& base, const Config& patch) {
  Config out = base;
  if (!patch.ModelID.empty()) out.ModelID = patch.ModelID;
  if (!patch.Vignette.empty()) out.Vignette = patch.Vignette;
  if (patch.DuckLevel != 0) out.DuckLevel = patch.DuckLevel;
  if (patch.FadeDownMs != 0) out.FadeDownMs = patch.FadeDownMs;
  if (patch.FadeUpMs != 0) out.FadeUpMs = patch.FadeUpMs;
  if (patch.SpotDuckLevel) out.SpotDuckLevel = patch.SpotDuckLevel;
  if (patch.ChimeEnabled) out.ChimeEnabled = patch.ChimeEnabled;
  if (patch.Debug) out.Debug = true;
  if (patch.Voices) {
    auto merged = base.Voices.value_or(std::map<std::string, std::string>{});
    for (const auto& [k, v] : *patch.Voices) merged[k] = v;
    out.Voices = std::move(merged);
  }
  if (patch.VignetteEnabled) {
    auto merged = base.VignetteEnabled.value_or(std::map<std::string, bool>{});
    for (const auto& [k, v] : *patch.VignetteEnabled) merged[k] = v;
    out.VignetteEnabled = std::move(merged);
  }
  return out;
}

std::string EncodeConfig(const Config& c, bool indent) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["modelId"] = c.ModelID;
  j["duckLevel"] = c.DuckLevel;
  if (c.SpotDuckLevel) j["spotDuckLevel"] = *c.SpotDuckLevel;
  j["fadeDownMs"] = c.FadeDownMs;
  j["fadeUpMs"] = c.FadeUpMs;
  j["voices"] = c.Voices ? nlohmann::ordered_json(*c.Voices) : nlohmann::ordered_json(nullptr);
  j["vignette"] = c.Vignette;
  j["vignetteEnabled"] =
      c.VignetteEnabled ? nlohmann::ordered_json(*c.VignetteEnabled) : nlohmann::ordered_json(nullptr);
  j["chimeEnabled"] = c.ChimeEnabled ? nlohmann::ordered_json(*c.ChimeEnabled) : nlohmann::ordered_json(nullptr);
  j["debug"] = c.Debug;
  // Texts typed by people may hold broken UTF-8; keep the rest of the
  // document rather than fail it.
  return j.dump(indent ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using jvalue = nlohmann::json;

bool readText(const jvalue& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool readInt(const jvalue& v, std::optional<int>& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT_MAX)) return false;
    out = static_cast<int>(n);
    return true;
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < INT_MIN || n > INT_MAX) return false;
    out = static_cast<int>(n);
    return true;
  }
  return false;  // fractions and exponents are not integers
}

bool readInt(const jvalue& v, int& out) {
  std::optional<int> n;
  if (!readInt(v, n)) return false;
  if (n) out = *n;
  return true;
}

bool readFlag(const jvalue& v, std::optional<bool>& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

template <class T>
bool readMap(const jvalue& v, std::optional<std::map<std::string, T>>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_object()) return false;
  std::map<std::string, T> m;
  for (const auto& [k, e] : v.items()) {
    if (e.is_null()) {
      m[k] = T{};
      continue;
    }
    if constexpr (std::is_same_v<T, bool>) {
      if (!e.is_boolean()) return false;
    } else {
      if (!e.is_string()) return false;
    }
    m[k] = e.template get<T>();
  }
  out = std::move(m);
  return true;
}

constexpr std::array<std::string_view, 10> kKeys = {
    "modelId",  "duckLevel", "spotDuckLevel",   "fadeDownMs",   "fadeUpMs",
    "voices",   "vignette",  "vignetteEnabled", "chimeEnabled", "debug"};

// Older writers were not strict about the case of keys; an exact match wins.
int keyIndex(std::string_view key) {
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (EqualFold(kKeys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

Result<Config> DecodeConfig(std::string_view text) {
  auto parsed = radio::json::Parse(text);
  if (!parsed) return Wrap("settings", parsed.error());
  jvalue doc = std::move(*parsed);
  Config c;
  if (doc.is_null()) return c;
  if (!doc.is_object()) return FailCode(ErrorCode::Invalid, "settings: not an object");
  for (const auto& [key, v] : doc.items()) {
    bool ok = true;
    std::optional<bool> flag;
    switch (keyIndex(key)) {
      case 0: ok = readText(v, c.ModelID); break;
      case 1: ok = readInt(v, c.DuckLevel); break;
      case 2: ok = readInt(v, c.SpotDuckLevel); break;
      case 3: ok = readInt(v, c.FadeDownMs); break;
      case 4: ok = readInt(v, c.FadeUpMs); break;
      case 5: ok = readMap(v, c.Voices); break;
      case 6: ok = readText(v, c.Vignette); break;
      case 7: ok = readMap(v, c.VignetteEnabled); break;
      case 8:
        if (v.is_null()) {
          c.ChimeEnabled.reset();
        } else {
          ok = readFlag(v, c.ChimeEnabled);
        }
        break;
      case 9:
        ok = readFlag(v, flag);
        if (flag) c.Debug = *flag;
        break;
      default: break;
    }
    if (!ok) return FailCode(ErrorCode::Invalid, "settings: {} has the wrong type", key);
  }
  return c;
}

}  // namespace radio
