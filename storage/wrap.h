#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "storage/keys.h"

namespace radio {

// The wrapped file: one authenticated, encrypted whole-file image.
//   bytes 0..7   magic "QVRWRAP1" (also the additional authenticated data)
//   bytes 8..19  a fresh random nonce
//   bytes 20..   AES-256-GCM ciphertext of the content, then the 16-byte tag
// So a blob is always the content length + 36 bytes.
inline constexpr std::string_view kWrapMagic = "QVRWRAP1";
inline constexpr size_t kWrapOverhead = 36;

Result<std::string> wrapBytes(std::string_view content, const Key& key);
// Fails with "blob demasiado curto" below 36 bytes, "magic QVRWRAP inválida"
// for another magic, and with the cipher's error when authentication fails.
Result<std::string> unwrapBytes(std::string_view blob, const Key& key);

// Whole-file forms. Each writes its destination through a ".partial" sibling
// (mode 0600) that is flushed before it is renamed over the destination, and
// flushes the folder afterwards, so a power cut leaves the old file or the
// new one, never a torn one.
Result<> wrapFile(const std::string& src, const std::string& dst, const Key& key);
// The same, keeping the blob it replaces as `previous` (see
// WriteFileAtomicKeepingPrevious): one more name, no more data written.
Result<> wrapFileKeepingPrevious(const std::string& src, const std::string& dst, const Key& key,
                                 const std::string& previous);
Result<> unwrapFile(const std::string& src, const std::string& dst, const Key& key);
// Wraps `text` into `path` the same way.
Result<> writeWrappedString(const std::string& path, std::string_view text, const Key& key);

}  // namespace radio
