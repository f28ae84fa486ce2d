#include "storage/digest.h"

#include <openssl/evp.h>

#include "internal/base/text.h"

namespace radio {

namespace {

std::string digestHex(std::string_view data, const EVP_MD* md) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, md, nullptr);
  return HexLower(std::span<const uint8_t>(sum, n));
}

}  // namespace

std::string md5Hex(std::string_view data) { return digestHex(data, EVP_md5()); }
std::string sha256Hex(std::string_view data) { return digestHex(data, EVP_sha256()); }

}  // namespace radio
