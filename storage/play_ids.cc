#include "storage/play_ids.h"

#include <charconv>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/unicode.h"

namespace radio {

std::optional<int64_t> readPlayIDMark(const std::string& path) {
  auto text = ReadFile(path);
  if (!text || text->size() > 32) return std::nullopt;
  std::string_view t = TrimSpace(*text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || v < 0) return std::nullopt;
  return v;
}

Result<> writePlayIDMark(const std::string& path, int64_t mark) {
  return WriteFileAtomic(path, fmt::format("{}\n", mark), 0600);
}

int64_t playIDFloor(std::optional<int64_t> mark, const Time& now) {
  if (mark) return *mark;
  int64_t ms = now.UnixMilli();
  return ms > 0 ? ms : 0;
}

}  // namespace radio
