#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "internal/base/error.h"

namespace update {

using radio::Result;

// SHA-256 of a file (64 lower-case hexadecimal characters) and its length,
// reading it once.
Result<std::pair<std::string, int64_t>> FileSHA256(const std::string& path);
// Size first ("tamanho %d != %d", when expectedSize > 0), then the hash
// without regard to letter case ("sha256 não bate").
Result<> VerifyFile(const std::string& path, const std::string& expectedHash, int64_t expectedSize);
// Names an update may never write: the install's state and identity folders,
// its database and its device identity file.
bool ProtectedName(const std::string& path);
// 16 random bytes as 32 hexadecimal characters; the time in Unix nanoseconds
// when the random source fails.
std::string NewNonce();
// The new program's answer to the updater: its version and a line feed,
// written through a sibling so that the updater never reads half a file.
Result<> WriteHealth(const std::string& stateDir, const std::string& nonce, const std::string& version);

// Copies src to dst through dst + ".tmp" (mode 0755), flushed before it
// takes dst's name; dst is untouched when the copy fails.
Result<> copyFile(const std::string& src, const std::string& dst);
// Puts src in dst's place, keeping the old dst until the new one is there.
Result<> replaceFile(const std::string& src, const std::string& dst);
Result<> replaceFileWindows(const std::string& src, const std::string& dst);

// The folder part of a path ("." when it has none).
std::string ParentDir(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace update
