#include "internal/learntext/learntext.h"

#include "internal/base/unicode.h"

namespace radio {

std::string normalizeLearn(std::string_view list, std::string_view value) {
  std::string_view v = TrimSpace(value);
  if (v.empty()) return {};
  if (list == "cor" || list == "setor") return LowerFull(v);
  return std::string(v);
}

bool inList(const std::vector<std::string>& values, std::string_view value) {
  std::string_view v = TrimSpace(value);
  for (const std::string& e : values) {
    if (EqualFold(TrimSpace(e), v)) return true;
  }
  return false;
}

}  // namespace radio
