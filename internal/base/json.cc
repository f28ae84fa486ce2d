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

namespace {

constexpr std::string_view kTooDeep = "JSON nested deeper than ";

// The library's own tree builder with a depth count in front: the parse is
// stopped at the first container past the limit, so a hostile document
// costs no more than its first maxDepth levels.
class boundedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

 public:
  boundedBuilder(nlohmann::json& out, size_t maxDepth) : base(out, /*allow_exceptions_=*/false), max_(maxDepth) {}

  bool start_object(std::size_t n) { return enter() && base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && base::start_array(n); }
  bool end_object() {
    --depth_;
    return base::end_object();
  }
  bool end_array() {
    --depth_;
    return base::end_array();
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= max_) return true;
    tooDeep_ = true;
    return false;
  }

  size_t max_;
  size_t depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Result<nlohmann::json> ParseBounded(std::string_view text, size_t maxDepth) {
  nlohmann::json v;
  boundedBuilder builder(v, maxDepth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &builder);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (builder.tooDeep()) return FailCode(ErrorCode::Invalid, "{}{} levels", kTooDeep, maxDepth);
  if (!ok || builder.is_errored()) return FailCode(ErrorCode::Invalid, "not valid JSON");
  return v;
}

Result<nlohmann::json> Parse(std::string_view text) { return ParseBounded(text, kMaxDepth); }

bool TooDeep(const Error& e) { return e.Text().find(kTooDeep) != std::string::npos; }

}  // namespace radio::json
