// Serves zone names from the tz database embedded at build time, so the
// program resolves "America/Sao_Paulo" on any machine, whatever its own
// tz files say or lack.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <cctz/zone_info_source.h>

extern "C" {
struct radio_tz_entry {
  const char* name;
  const unsigned char* data;
  uint64_t size;
};
extern const radio_tz_entry radio_tz_table[];
extern const uint64_t radio_tz_count;
}

namespace {

class MemorySource : public cctz::ZoneInfoSource {
public:
  MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  std::size_t Read(void* ptr, std::size_t n) override {
    n = std::min(n, size_ - pos_);
    std::memcpy(ptr, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  int Skip(std::size_t offset) override {
    if (offset > size_ - pos_) return -1;
    pos_ += offset;
    return 0;
  }
  std::string Version() const override { return "embedded"; }

private:
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
};

const std::unordered_map<std::string_view, const radio_tz_entry*>& index() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, const radio_tz_entry*>();
    for (uint64_t i = 0; i < radio_tz_count; ++i) m->emplace(radio_tz_table[i].name, &radio_tz_table[i]);
    return m;
  }();
  return *map;
}

// Never falls back to files: a zone name comes from the server and must not
// reach the file system.
std::unique_ptr<cctz::ZoneInfoSource> embeddedFactory(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>&) {
  const auto& m = index();
  auto it = m.find(name);
  if (it == m.end()) return nullptr;
  return std::make_unique<MemorySource>(it->second->data, it->second->size);
}

}  // namespace

namespace cctz_extension {
ZoneInfoSourceFactory zone_info_source_factory = embeddedFactory;
}  // namespace cctz_extension

namespace radio::detail {
// Referenced by the zone loader so that the linker always keeps this unit,
// and with it the factory above, in every program.
size_t EmbeddedZoneCount() { return index().size(); }
}  // namespace radio::detail
