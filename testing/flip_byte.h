#pragma once

#include <fstream>
#include <string>

namespace radio::testing {

// Damages a file by flipping bits of the byte at `at`: writing a fixed
// value instead would leave the file intact whenever the byte already held
// it (encrypted files hold random bytes, so one run in 256).
inline bool FlipByte(const std::string& path, std::streamoff at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  const int c = f.get();
  if (c == std::char_traits<char>::eof()) return false;
  f.seekp(at);
  f.put(static_cast<char>(c ^ 0x5a));
  return static_cast<bool>(f.flush());
}

}  // namespace radio::testing
