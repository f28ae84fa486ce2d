#include "serverlink/server_push.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "internal/base/json.h"
#include "storage/digest.h"

#include "radio_link_settings.h"

namespace radio {
namespace {

static_assert(sizeof(RADIO_LINK_PUSH_LABEL) - 1 == 18, "the push label is 18 bytes");

constexpr int64_t kSeqLimit = int64_t{1} << 53;

struct bioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct mdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct encCtxFree {
  void operator()(EVP_ENCODE_CTX* c) const { EVP_ENCODE_CTX_free(c); }
};

bool lowerHex16(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Standard Base64 with padding; anything else fails.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  std::unique_ptr<EVP_ENCODE_CTX, encCtxFree> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, total = 0;
  EVP_DecodeInit(ctx.get());
  if (EVP_DecodeUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0)
    return std::nullopt;
  total = n;
  if (EVP_DecodeFinal(ctx.get(), dst + total, &n) != 1) return std::nullopt;
  total += n;
  out.resize(static_cast<size_t>(total));
  return out;
}

// A member that must be a JSON string.
bool stringMember(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

const pushKeys& panelPushKeys() {
  static const pushKeys keys = [] {
    std::vector<std::string> pems;
    for (std::string_view body : {RADIO_LINK_PUSH_KEY_1, RADIO_LINK_PUSH_KEY_2}) {
      std::string pem = "-----BEGIN PUBLIC KEY-----\n";
      for (size_t i = 0; i < body.size(); i += 64) {
        pem += body.substr(i, 64);
        pem += '\n';
      }
      pem += "-----END PUBLIC KEY-----\n";
      pems.push_back(std::move(pem));
    }
    return mustPushKeys(pems);
  }();
  return keys;
}

std::string_view pushLabel() { return RADIO_LINK_PUSH_LABEL; }

std::string pushKeyID(std::string_view der) { return sha256Hex(der).substr(0, 16); }

Result<pushKeys> parsePushKeys(const std::vector<std::string>& pems) {
  pushKeys keys;
  for (const auto& pem : pems) {
    std::unique_ptr<BIO, bioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      return Fail("panel push key: no PEM block");
    }
    std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_EC) {
      EVP_PKEY_free(key);
      return Fail("panel push key: not ECDSA");
    }
    keys[pushKeyID(der)] = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
  }
  return keys;
}

pushKeys mustPushKeys(const std::vector<std::string>& pems) {
  auto keys = parsePushKeys(pems);
  if (!keys) {
    std::fprintf(stderr, "%s\n", keys.error().Text().c_str());
    std::exit(2);
  }
  return std::move(*keys);
}

std::string pushSignedText(std::string_view uid, const serverPush& push) {
  std::string text(pushLabel());
  text += uid;
  text += '|';
  text += push.URL;
  text += '|';
  text += std::to_string(push.Seq);
  return text;
}

Result<parsedPush> parseServerPush(std::string_view payload) {
  parsedPush none;
  auto doc = json::Parse(payload);
  if (!doc || !doc->is_object()) return none;
  const nlohmann::json* policy = json::Member(*doc, "policy");
  if (policy == nullptr || policy->is_null()) return none;
  if (!policy->is_object()) return none;
  const nlohmann::json* raw = json::Member(*policy, "server");
  if (raw == nullptr || raw->is_null()) return none;

  auto fields = [] { return Fail(Error("fields")); };
  if (!raw->is_object()) return fields();
  parsedPush out;
  if (!stringMember(*raw, "url", out.push.URL) || !stringMember(*raw, "keyId", out.push.KeyID) ||
      !stringMember(*raw, "sig", out.push.Sig))
    return fields();
  if (!lowerHex16(out.push.KeyID)) return fields();
  // The parser keeps a bare non-negative integer literal as unsigned; quotes,
  // signs, fractions and exponents all give another type.
  auto seq = raw->find("seq");
  if (seq == raw->end() || !seq->is_number_unsigned()) return fields();
  uint64_t v = seq->get<uint64_t>();
  if (v < 1 || v >= static_cast<uint64_t>(kSeqLimit)) return fields();
  out.push.Seq = static_cast<int64_t>(v);
  out.present = true;
  return out;
}

Result<> verifyServerPush(const pushKeys& keys, std::string_view uid, const serverPush& push) {
  auto key = keys.find(push.KeyID);
  if (key == keys.end()) return Fail(Error("keyId"));
  auto sig = decodeBase64(push.Sig);
  if (!sig) return Fail(Error("signature"));
  std::string text = pushSignedText(uid, push);
  std::unique_ptr<EVP_MD_CTX, mdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->second.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    return Fail(Error("signature"));
  return {};
}

}  // namespace radio
