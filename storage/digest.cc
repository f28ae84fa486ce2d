#include "storage/digest.h"

#include <openssl/evp.h>

namespace radio {

namespace {

std::string digestHex(std::string_view data, const EVP_MD* md) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, md, nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(hex[sum[i] >> 4]);
    out.push_back(hex[sum[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::string md5Hex(std::string_view data) { return digestHex(data, EVP_md5()); }
std::string sha256Hex(std::string_view data) { return digestHex(data, EVP_sha256()); }

}  // namespace radio
