#pragma once

// Shared pieces of the fuzz targets: a folder that lives as long as the
// process, and a selector byte that lets one target reach several decoders.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "testing/tempdir.h"

namespace radio::fuzz {

// One folder for the whole run: libFuzzer calls a target millions of times
// in one process, and making a folder per input would measure the disk.
inline const testing::TempDir& RunDir() {
  static testing::TempDir* dir = new testing::TempDir();
  return *dir;
}

// The first byte picks a decoder out of `count`; the rest is its input.
inline std::pair<size_t, std::string_view> Select(const uint8_t* data, size_t size, size_t count) {
  if (size == 0) return {0, {}};
  return {data[0] % count, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace radio::fuzz
