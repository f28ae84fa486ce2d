// libFuzzer target: the desk-panel message the server pushes must decode or
// fail cleanly, and a decoded panel must give the page's and the status
// report's views of it and the files its buttons name.

#include <cstdint>
#include <string_view>

#include "announce/desk_layout.h"
#include "announce/desk_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ui = radio::parseDeskAppUI(text);
  if (!ui) return 0;
  (void)radio::toJSON(*ui).dump();
  for (const auto& b : radio::buttonsOf(*ui)) {
    (void)radio::buttonEnabled(b);
    (void)radio::safeID(b.ID);
    for (const auto& clip : radio::buttonClips(b)) (void)radio::clipFileName(clip.Checksum);
  }
  return 0;
}
