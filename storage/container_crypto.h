#pragma once

// The cipher side of the media container: its per-file key, AES-256-GCM
// with a key set up once for many chunks, and the fixed derivation labels.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "internal/base/error.h"
#include "storage/container.h"

namespace radio {

// HKDF-SHA256 over the program key with the file's salt and the container
// label.
Result<ContainerKey> deriveContainerKey(const ContainerKey& master, const std::array<uint8_t, 16>& salt);

// The labels that make identity fingerprints; fixed for as long as stored
// files are to be read.
std::string_view containerIdentityLabel();
std::string_view containerUnsafeVersionLabel();
std::string_view containerMissingVersionLabel();

// The error of a chunk or tag that does not authenticate.
Error authError();

// AES-256-GCM keyed once; each call takes its own 12-byte nonce.
class GcmContext {
public:
  GcmContext();
  ~GcmContext();
  GcmContext(const GcmContext&) = delete;
  GcmContext& operator=(const GcmContext&) = delete;

  Result<> Init(const ContainerKey& key);
  // Writes the ciphertext of `plain` to `out` and the 16-byte tag right after it.
  Result<> Seal(const std::array<uint8_t, 12>& nonce, std::span<const uint8_t> aad,
                std::span<const uint8_t> plain, uint8_t* out);
  // Decrypts `sealed` to `out` (may be null when `sealed` is empty) and
  // checks the tag.
  Result<> Open(const std::array<uint8_t, 12>& nonce, std::span<const uint8_t> aad,
                std::span<const uint8_t> sealed, std::span<const uint8_t> tag, uint8_t* out);

private:
  void* ctx_;  // EVP_CIPHER_CTX
};

}  // namespace radio
