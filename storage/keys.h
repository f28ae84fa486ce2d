#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace radio {

// A 32-byte AES-256 key.
using Key = std::array<uint8_t, 32>;

// The program-wide key that protects every file the radio keeps at rest (the
// database image, the device identity, the media containers). Derived afresh
// on every call from texts built into the program, so it is the same on every
// machine and every start; it is never written anywhere.
Key exeMasterKey();

// HKDF with SHA-256 (RFC 5869): `length` output bytes from the input keying
// material, an optional salt (empty means HKDF's zero salt) and the info label.
Result<std::vector<uint8_t>> hkdfSHA256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                                        std::string_view info, size_t length);

}  // namespace radio
