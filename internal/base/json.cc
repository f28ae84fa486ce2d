#include "internal/base/json.h"
#include "internal/base/json_type_error.h"

#include <limits>

#include "internal/base/unicode.h"

namespace radio::json {

std::unexpected<Error> TypeError(const nlohmann::json& v, std::string_view want) {
  return Fail(Error("cannot decode " + std::string(v.type_name()) + " into " + std::string(want), ErrorCode::Invalid));
}

const nlohmann::json* Member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

Result<> Decode(const nlohmann::json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, "text");
  out = v.get_ref<const std::string&>();
  return {};
}

Result<> Decode(const nlohmann::json& v, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return TypeError(v, "a 64-bit integer (out of range)");
    }
    out = v.get<int64_t>();
    return {};
  }
  return TypeError(v, "an integer");
}

Result<> Decode(const nlohmann::json& v, int& out) {
  int64_t wide = out;
  if (auto r = Decode(v, wide); !r) return r;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return TypeError(v, "a 32-bit integer (out of range)");
  }
  out = static_cast<int>(wide);
  return {};
}

Result<> Decode(const nlohmann::json& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return TypeError(v, "a flag");
  out = v.get<bool>();
  return {};
}

Result<> Decode(const nlohmann::json& v, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return TypeError(v, "a number");
  out = v.get<double>();
  return {};
}

Result<nlohmann::json> Parse(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return FailCode(ErrorCode::Invalid, "not valid JSON");
  return v;
}

}  // namespace radio::json
