#pragma once

// The one way tests make an encryption key.

#include <array>
#include <cstddef>
#include <cstdint>

namespace radio::testing {

// A fixed 32-byte key whose byte i is seed + 7 * i (mod 256). Keys of two
// seeds differ in every byte, so a test that needs "another key" asks for
// another seed. Made up for tests: no real key ever has this shape.
inline std::array<uint8_t, 32> TestKey(uint8_t seed = 1) {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + 7 * i);
  return k;
}

}  // namespace radio::testing
