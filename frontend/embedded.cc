#include "frontend/embedded.h"

#include <cstdint>
#include <vector>

namespace {

// One row of the table the generated assembly lays out.
struct RawEntry {
  std::uint64_t path_len;
  const char* path;
  std::uint64_t mime_len;
  const char* mime;
  std::uint64_t data_len;
  const char* data;
};

}  // namespace

extern "C" const RawEntry radio_page_table[];
extern "C" const std::uint64_t radio_page_count;

namespace radio {

namespace {

const std::vector<EmbeddedFile>& PageFiles() {
  static const std::vector<EmbeddedFile> files = [] {
    std::vector<EmbeddedFile> out;
    for (std::uint64_t i = 0; i < radio_page_count; ++i) {
      const RawEntry& e = radio_page_table[i];
      out.push_back({{e.path, e.path_len}, {e.mime, e.mime_len}, {e.data, e.data_len}});
    }
    return out;
  }();
  return files;
}

}  // namespace

const EmbeddedFile* FindPageFile(std::string_view path) {
  for (const EmbeddedFile& f : PageFiles()) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

}  // namespace radio
