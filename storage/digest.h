#pragma once

#include <string>
#include <string_view>

namespace radio {

// Lower-case hexadecimal MD5 and SHA-256 of bytes (media checksums, speech
// cache keys, artifact hashes).
std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);

}  // namespace radio
