#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio::json {

// Decoding that follows the server's and the stored documents' rules (those
// of Go's encoding/json): object keys match exactly or else without regard
// to case, unknown keys are ignored, a missing key or a null leaves the
// target as it was, and a value of the wrong type is an error naming the
// key. Integers must be written as integer literals and fit their type.

// The member named `key`: the exact match, else the first one equal under
// case folding; null when there is none.
const nlohmann::json* Member(const nlohmann::json& obj, std::string_view key);

Result<> Decode(const nlohmann::json& v, std::string& out);
Result<> Decode(const nlohmann::json& v, int64_t& out);
Result<> Decode(const nlohmann::json& v, int& out);
Result<> Decode(const nlohmann::json& v, bool& out);
Result<> Decode(const nlohmann::json& v, double& out);

template <class T>
Result<> Decode(const nlohmann::json& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return Fail(Error("cannot decode " + std::string(v.type_name()) + " into a list", ErrorCode::Invalid));
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto r = Decode(e, item); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// Decodes obj[key] into out when the member exists and is not null.
template <class T>
Result<> Field(const nlohmann::json& obj, std::string_view key, T& out) {
  const nlohmann::json* m = Member(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (auto r = Decode(*m, out); !r) return Wrap(std::string("field ") + std::string(key), r.error());
  return {};
}

// The deepest nesting of arrays and objects taken from outside (server,
// page, disk). Far above any real document, far below what the recursive
// walks of a value (dump, copy, compare) can take on a thread's stack.
inline constexpr size_t kMaxDepth = 128;

// Parses text as JSON without exceptions; the error says why it failed. A
// value nested deeper than maxDepth is refused while parsing, before any of
// it is built, so nothing recursive ever sees it.
Result<nlohmann::json> ParseBounded(std::string_view text, size_t maxDepth);

// ParseBounded at kMaxDepth: every JSON from outside goes through here.
Result<nlohmann::json> Parse(std::string_view text);

// Whether a Parse error is the depth refusal (callers that otherwise drop
// bad JSON quietly log this one).
bool TooDeep(const Error& e);

}  // namespace radio::json
