#include "storage/history.h"

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"

namespace radio {

std::string encodeHistory(const std::vector<HistoryItem>& items) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const HistoryItem& h : items) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = h.ID;
    o["category"] = h.Category;
    o["kind"] = h.Kind;
    o["text"] = h.Text;
    o["speech"] = h.Speech;
    o["created_at"] = h.CreatedAt;
    arr.push_back(std::move(o));
  }
  return arr.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Exact key first, then any case, as older writers were not strict.
const nlohmann::json* member(const nlohmann::json& o, std::string_view key) {
  if (auto it = o.find(key); it != o.end()) return &*it;
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

void text(const nlohmann::json& o, std::string_view key, std::string& out) {
  const nlohmann::json* v = member(o, key);
  if (v != nullptr && v->is_string()) out = v->get<std::string>();
}

}  // namespace

std::vector<HistoryItem> decodeHistory(std::string_view encoded) {
  std::vector<HistoryItem> out;
  auto parsed = json::Parse(encoded);
  if (!parsed) {
    if (json::TooDeep(parsed.error())) LogPlain(fmt::format("history: {}", parsed.error()));
    return out;
  }
  const nlohmann::json& doc = *parsed;
  if (!doc.is_array()) return out;
  for (const nlohmann::json& e : doc) {
    if (!e.is_object()) continue;
    HistoryItem h;
    if (const nlohmann::json* id = member(e, "id"); id != nullptr) {
      bool fits = !id->is_number_unsigned() || id->get<uint64_t>() <= INT64_MAX;
      if (id->is_number_integer() && fits) h.ID = id->get<int64_t>();
    }
    text(e, "category", h.Category);
    text(e, "kind", h.Kind);
    text(e, "text", h.Text);
    text(e, "speech", h.Speech);
    text(e, "created_at", h.CreatedAt);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace radio
