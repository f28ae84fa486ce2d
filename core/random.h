#pragma once

#include <cstdint>

namespace core {

// The engine's seedable generator: SplitMix64 (Steele, Lea and Flood, "Fast
// splittable pseudorandom number generators", 2014; the constants of Vigna's
// reference version). It is written out here, with its bounded draw, so a
// stored seed gives the same pick with every compiler and standard library.
class SplitMix64 {
public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A uniform integer in [0, n) for n > 0, by rejection: draws below
  // 2^64 mod n are thrown away so that every remainder is equally likely.
  uint64_t Below(uint64_t n) {
    uint64_t threshold = (0 - n) % n;
    for (;;) {
      uint64_t r = Next();
      if (r >= threshold) return r % n;
    }
  }

private:
  uint64_t state_;
};

}  // namespace core
