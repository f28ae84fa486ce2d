#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace radio {

// One announcement that went on the air, as the page lists it.
struct HistoryItem {
  int64_t ID = 0;         // "id": increases over the life of history.json
  std::string Category;   // "category": as the announcer gives it ("deskapp" for desk-panel clips)
  std::string Kind;       // "kind": "spot" for "deskapp", else "chamada"
  std::string Text;       // "text": what the page shows
  std::string Speech;     // "speech": what was spoken, if anything
  std::string CreatedAt;  // "created_at": local "YYYY-MM-DD HH:MM:SS"

  friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};

// history.json: a JSON array of entries, newest first, indented by two spaces.
std::string encodeHistory(const std::vector<HistoryItem>& items);
// Keeps whatever can be read: text that is not JSON gives nothing; an entry
// that is not an object is skipped; a member of the wrong type is left empty
// without losing the rest of its entry.
std::vector<HistoryItem> decodeHistory(std::string_view json);

}  // namespace radio
