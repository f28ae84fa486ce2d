#include "storage/keys.h"

#include <cstdlib>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "internal/base/log.h"
#include "radio_key_settings.h"

namespace radio {

// Files written with these lengths must stay readable, so a build whose
// settings drift from them is refused at compile time.
static_assert(sizeof(RADIO_KEY_MATERIAL) - 1 == 45, "RADIO_KEY_MATERIAL must be 45 ASCII bytes");
static_assert(sizeof(RADIO_KEY_INFO) - 1 == 27, "RADIO_KEY_INFO must be 27 ASCII bytes");

Result<std::vector<uint8_t>> hkdfSHA256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                                        std::string_view info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return Fail("hkdf: HKDF unavailable");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return Fail("hkdf: no context");

  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size());
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();

  std::vector<uint8_t> out(length);
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return Fail("hkdf: derive failed");
  return out;
}

Key exeMasterKey() {
  static constexpr char material[] = RADIO_KEY_MATERIAL;
  auto ikm = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(material), sizeof(material) - 1);
  auto derived = hkdfSHA256(ikm, {}, RADIO_KEY_INFO, 32);
  if (!derived) {
    // Nothing the radio keeps can be read or written without the key.
    LogLine("key", "program key derivation failed");
    std::abort();
  }
  Key key;
  std::memcpy(key.data(), derived->data(), key.size());
  OPENSSL_cleanse(derived->data(), derived->size());
  return key;
}

}  // namespace radio
