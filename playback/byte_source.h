#pragma once

// The random-access byte stream the decoders read: a media container, a clip
// held in memory, a file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace radio {

class ByteSource {
public:
  // Destroying a source closes it when Close was not called.
  virtual ~ByteSource() = default;
  // Reads up to buffer.size() bytes at `offset`; 0 bytes at or past the end.
  // A short count is not an error.
  virtual Result<size_t> ReadAt(std::span<uint8_t> buffer, int64_t offset) = 0;
  // Total size in bytes.
  virtual int64_t Size() = 0;
  virtual Result<> Close() = 0;
};

// A clip held in memory.
std::unique_ptr<ByteSource> MemoryBytes(std::vector<uint8_t> data);
// A plain file on disk (fixtures, benchmarks).
Result<std::unique_ptr<ByteSource>> OpenFileBytes(const std::string& path);

}  // namespace radio
