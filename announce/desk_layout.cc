#include "announce/desk_layout.h"

#include <sys/stat.h>

#include <filesystem>

#include "internal/base/unicode.h"

namespace radio {

namespace {

std::string replaceUnsafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  return out;
}

}  // namespace

std::string safeID(std::string_view id) {
  std::string out = replaceUnsafe(TrimSpace(id));
  if (out.find_first_not_of('.') == std::string::npos) return "x";
  return out;
}

std::string clipFileName(std::string_view checksum) {
  return (checksum.empty() ? std::string("nocheck") : replaceUnsafe(checksum)) + ".qvr";
}

bool fileOK(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size > 0;
}

bool directlyInside(const std::string& path, const std::string& folder) {
  if (path.find('\0') != std::string::npos || folder.find('\0') != std::string::npos) return false;
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  return p.parent_path().lexically_normal() == std::filesystem::path(folder).lexically_normal();
}

}  // namespace radio
