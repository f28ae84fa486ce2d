#include "internal/base/test_seam.h"

#include <charconv>
#include <cstdlib>

#ifndef RADIO_TEST_SEAMS
#error "test_seam.cc is built as test_seams_on or test_seams_off, never alone"
#endif

namespace radio {

std::optional<std::string> testSeam([[maybe_unused]] const char* name) {
#if RADIO_TEST_SEAMS
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') return std::string(v);
#endif
  return std::nullopt;
}

std::optional<int64_t> testSeamPositive(const char* name) {
  auto text = testSeam(name);
  if (!text) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size() || v <= 0) return std::nullopt;
  return v;
}

bool testHostsAllowed() { return RADIO_TEST_SEAMS != 0; }

}  // namespace radio
