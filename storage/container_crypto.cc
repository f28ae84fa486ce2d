#include "storage/container_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "radio_key_settings.h"
#include "storage/keys.h"

namespace radio {
namespace {

constexpr std::string_view kContainerKeyInfo = RADIO_CONTAINER_KEY_LABEL;
constexpr std::string_view kIdentityLabel = RADIO_CONTAINER_IDENTITY_LABEL;
constexpr std::string_view kUnsafeVersionLabel = RADIO_CONTAINER_UNSAFE_VERSION_LABEL;
constexpr std::string_view kMissingVersionLabel = RADIO_CONTAINER_MISSING_VERSION_LABEL;
static_assert(kContainerKeyInfo.size() == 34, "the container key label is 34 bytes");
static_assert(kIdentityLabel.size() == 29, "the identity label is 29 bytes");
static_assert(kUnsafeVersionLabel.size() == 31, "the unsafe-version label is 31 bytes");
static_assert(kMissingVersionLabel.size() == 32, "the missing-version label is 32 bytes");

EVP_CIPHER_CTX* cctx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

}  // namespace

Result<ContainerKey> deriveContainerKey(const ContainerKey& master, const std::array<uint8_t, 16>& salt) {
  auto out = hkdfSHA256(master, salt, kContainerKeyInfo, 32);
  if (!out) return Fail(out.error());
  ContainerKey key{};
  std::copy(out->begin(), out->end(), key.begin());
  OPENSSL_cleanse(out->data(), out->size());
  return key;
}

std::string_view containerIdentityLabel() { return kIdentityLabel; }
std::string_view containerUnsafeVersionLabel() { return kUnsafeVersionLabel; }
std::string_view containerMissingVersionLabel() { return kMissingVersionLabel; }

Error authError() { return Error("cipher: message authentication failed", ErrorCode::Auth); }

GcmContext::GcmContext() : ctx_(EVP_CIPHER_CTX_new()) {}
GcmContext::~GcmContext() { EVP_CIPHER_CTX_free(cctx(ctx_)); }

Result<> GcmContext::Init(const ContainerKey& key) {
  if (ctx_ == nullptr || EVP_CipherInit_ex(cctx(ctx_), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, -1) != 1) {
    return Fail("cipher: AES-256-GCM set-up failed");
  }
  return {};
}

Result<> GcmContext::Seal(const std::array<uint8_t, 12>& nonce, std::span<const uint8_t> aad,
                          std::span<const uint8_t> plain, uint8_t* out) {
  EVP_CIPHER_CTX* c = cctx(ctx_);
  int n = 0;
  bool ok = EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce.data(), 1) == 1;
  ok = ok && (aad.empty() || EVP_CipherUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && (plain.empty() || EVP_CipherUpdate(c, out, &n, plain.data(), static_cast<int>(plain.size())) == 1);
  ok = ok && EVP_CipherFinal_ex(c, out + plain.size(), &n) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out + plain.size()) == 1;
  if (!ok) return Fail("cipher: seal failed");
  return {};
}

Result<> GcmContext::Open(const std::array<uint8_t, 12>& nonce, std::span<const uint8_t> aad,
                          std::span<const uint8_t> sealed, std::span<const uint8_t> tag, uint8_t* out) {
  EVP_CIPHER_CTX* c = cctx(ctx_);
  if (tag.size() != 16) return Fail(authError());
  int n = 0;
  uint8_t tagCopy[16];
  std::copy(tag.begin(), tag.end(), tagCopy);
  bool ok = EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce.data(), 0) == 1;
  ok = ok && (aad.empty() || EVP_CipherUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && (sealed.empty() || EVP_CipherUpdate(c, out, &n, sealed.data(), static_cast<int>(sealed.size())) == 1);
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tagCopy) == 1;
  uint8_t dummy[16];
  ok = ok && EVP_CipherFinal_ex(c, out != nullptr ? out + sealed.size() : dummy, &n) == 1;
  if (!ok) {
    // Plaintext that failed to authenticate is not handed on.
    if (out != nullptr && !sealed.empty()) OPENSSL_cleanse(out, sealed.size());
    return Fail(authError());
  }
  return {};
}

}  // namespace radio
