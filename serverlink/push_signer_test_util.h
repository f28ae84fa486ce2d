#pragma once

// Test support: a push-signing key made at test time and pushes signed with it.

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "serverlink/server_push.h"

namespace radio::testing {

class PushSigner {
public:
  PushSigner() : key_(EVP_EC_gen("P-256"), EVP_PKEY_free) {}

  // The public key as PEM SubjectPublicKeyInfo.
  std::string PEM() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
  }
  std::string KeyID() const {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key_.get(), &der);
    std::string id = pushKeyID(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
    OPENSSL_free(der);
    return id;
  }
  pushKeys Keys() const { return *parsePushKeys({PEM()}); }

  // Base64 of the DER signature over the signed text of the push for uid.
  std::string Sign(std::string_view uid, const serverPush& p) const {
    std::string text = pushSignedText(uid, p);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    sig.resize(len);
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(len));
    b64.resize(static_cast<size_t>(m));
    return b64;
  }
  serverPush Push(std::string_view uid, std::string url, int64_t seq) const {
    serverPush p{std::move(url), seq, KeyID(), ""};
    p.Sig = Sign(uid, p);
    return p;
  }
  // A configuration payload that carries the push.
  static std::string Payload(const serverPush& p) {
    nlohmann::json doc = {{"policy", {{"server", {{"url", p.URL}, {"seq", p.Seq}, {"keyId", p.KeyID}, {"sig", p.Sig}}}}}};
    return doc.dump();
  }

private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace radio::testing
