#include "internal/update/offer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "internal/base/json.h"
#include "internal/base/test_seam.h"
#include "internal/base/text.h"
#include "radio_update_settings.h"

namespace update {

#if defined(__x86_64__)
const char* const kArch = "amd64";
#elif defined(__aarch64__)
const char* const kArch = "arm64";
#elif defined(__i386__)
const char* const kArch = "386";
#elif defined(__arm__)
const char* const kArch = "arm";
#else
#error "unknown architecture"
#endif
const char* const kOS = "linux";
const char* const PackageKind = "bin";
const char* const kProgramName = "BrisvaneRadio";
const char* const kUpdaterName = "updater";

namespace {

using nlohmann::json;

std::optional<int64_t> parseDecimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Absent, null, a fraction, an object or a text that is not a number: 0.
int64_t parseInt64(const json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
    }
    return v->get<int64_t>();
  }
  if (v->is_string()) return parseDecimal(radio::TrimASCII(v->get<std::string>())).value_or(0);
  return 0;
}

Result<Offer> parseLevel(const json& doc) {
  if (!doc.is_object()) return radio::Fail(radio::Error("offer: not a JSON object", radio::ErrorCode::Invalid));
  using radio::json::Field;
  using radio::json::Member;
  std::string version, packageKind, os, arch, artifactURL, artifactSHA, updaterURL, updaterSHA, releaseID, channel, type;
  bool available = false;
  Result<> r;
  auto take = [&](std::string_view key, auto& out) {
    if (r) r = Field(doc, key, out);
  };
  take("type", type);
  take("version", version);
  take("packageKind", packageKind);
  take("os", os);
  take("arch", arch);
  take("artifactUrl", artifactURL);
  take("artifactSha256", artifactSHA);
  take("updaterUrl", updaterURL);
  take("updaterSha256", updaterSHA);
  take("releaseId", releaseID);
  take("channel", channel);
  take("available", available);
  if (!r) return std::unexpected(r.error());

  const json* seq = Member(doc, "releaseSequence");
  const json* data = Member(doc, "data");
  if (data != nullptr && data->is_object() && version.empty() && seq == nullptr) return parseLevel(*data);

  Offer o;
  o.Version = radio::TrimASCII(version);
  o.ReleaseSequence = parseInt64(seq);
  o.PackageKind = radio::TrimASCII(packageKind);
  o.OS = radio::LowerASCII(radio::TrimASCII(os));
  o.Arch = radio::LowerASCII(radio::TrimASCII(arch));
  o.ArtifactURL = radio::TrimASCII(artifactURL);
  o.ArtifactSize = parseInt64(Member(doc, "artifactSize"));
  o.ArtifactSHA256 = radio::LowerASCII(radio::TrimASCII(artifactSHA));
  o.UpdaterURL = radio::TrimASCII(updaterURL);
  o.UpdaterSize = parseInt64(Member(doc, "updaterSize"));
  o.UpdaterSHA256 = radio::LowerASCII(radio::TrimASCII(updaterSHA));
  o.ReleaseID = radio::TrimASCII(releaseID);
  if (o.ReleaseID.empty() && o.ReleaseSequence > 0) o.ReleaseID = std::to_string(o.ReleaseSequence);
  o.Channel = radio::LowerASCII(radio::TrimASCII(channel));
  const json* av = Member(doc, "available");
  if (av != nullptr && !av->is_null()) {
    o.Available = available;
  } else {
    o.Available = o.ReleaseSequence > 0 || !o.ArtifactURL.empty() || !o.Version.empty();
  }
  if (const json* p = Member(doc, "piper"); p != nullptr && p->is_object()) {
    PiperBundle b;
    std::string url, sha;
    Result<> pr = Field(*p, "url", url);
    if (pr) pr = Field(*p, "sha256", sha);
    if (pr) {
      b.URL = radio::TrimASCII(url);
      b.SHA256 = radio::LowerASCII(radio::TrimASCII(sha));
      b.Size = parseInt64(Member(*p, "size"));
      o.Piper = b;
    }
  }
  if (const json* s = Member(doc, "signature"); s != nullptr && s->is_object()) {
    OfferSignature sig;
    Result<> sr = Field(*s, "v", sig.V);
    if (sr) sr = Field(*s, "kid", sig.Kid);
    if (sr) sr = Field(*s, "sig", sig.Sig);
    if (sr) o.Signature = sig;
  }
  return o;
}

void putField(std::string& out, std::string_view v) {
  uint32_t n = static_cast<uint32_t>(v.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(v);
}

bool ed25519Verify(const PublicKey& key, const std::string& sig, const std::string& msg) {
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(key.data()), key.size());
  if (pk == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pk);
  return ok;
}

bool allowedArtifactHost(const std::string& host) {
  static const std::set<std::string> hosts{RADIO_ARTIFACT_HOSTS_LIST};
  static const std::set<std::string> testHosts{RADIO_ARTIFACT_TEST_HOSTS_LIST};
  return hosts.contains(host) || (radio::testHostsAllowed() && testHosts.contains(host));
}

bool isLoopbackName(const std::string& host) {
  return radio::testHostsAllowed() && (host == "127.0.0.1" || host == "localhost");
}

struct URLParts {
  std::string scheme, host, port;
  bool hasPort = false;
};

std::optional<URLParts> splitURL(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return std::nullopt;
  URLParts p;
  p.scheme = radio::LowerASCII(std::string(u->scheme()));
  if (!u->has_authority()) return std::nullopt;
  p.host = std::string(u->encoded_host());
  if (u->host_type() == boost::urls::host_type::ipv6) p.host = std::string(u->host_address());
  p.hasPort = u->has_port();
  p.port = std::string(u->port());
  if (p.host.empty()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || pad)) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pads = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  out.resize(static_cast<size_t>(n) - pads);
  return out;
}

Result<Offer> ParseOffer(std::string_view message) {
  auto doc = radio::json::Parse(message);
  if (!doc) return std::unexpected(doc.error());
  return parseLevel(*doc);
}

std::string OfferSigningBytes(const Offer& o) {
  std::string out = RADIO_OFFER_CONTEXT_LABEL;
  out.push_back('\0');
  putField(out, o.Version);
  putField(out, o.OS);
  putField(out, o.Arch);
  putField(out, radio::LowerASCII(o.PackageKind));
  putField(out, std::to_string(o.ReleaseSequence));
  putField(out, o.Channel);
  putField(out, o.ArtifactSHA256);
  putField(out, std::to_string(o.ArtifactSize));
  putField(out, o.UpdaterSHA256);
  putField(out, std::to_string(o.UpdaterSize));
  putField(out, o.Piper.SHA256);
  putField(out, std::to_string(o.Piper.Size));
  return out;
}

std::string OfferKID(const PublicKey& key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(key.data(), key.size(), md, &len, EVP_sha256(), nullptr);
  // The first eight bytes name the key.
  return radio::HexLower(std::span<const uint8_t>(md, 8));
}

bool VerifyOffer(const std::vector<PublicKey>& keys, const Offer& o) {
  if (!o.Signature || o.Signature->V != 1) return false;
  auto sig = decodeBase64(o.Signature->Sig);
  if (!sig || sig->size() != 64) return false;
  std::string msg = OfferSigningBytes(o);
  for (const auto& k : keys) {
    if (!o.Signature->Kid.empty() && OfferKID(k) != o.Signature->Kid) continue;
    if (ed25519Verify(k, *sig, msg)) return true;
  }
  return false;
}

std::vector<PublicKey> DecodeKeys(const std::vector<std::string>& base64Keys) {
  std::vector<PublicKey> out;
  for (const auto& k : base64Keys) {
    auto b = decodeBase64(k);
    if (b && b->size() == 32) out.push_back(*b);
  }
  return out;
}

std::vector<PublicKey> OfferKeys() { return DecodeKeys({RADIO_OFFER_KEY_1, RADIO_OFFER_KEY_2}); }

Runtime DefaultRuntime(const std::string& version, int64_t highestAccepted) {
  Runtime rt;
  rt.Version = version;
  rt.HighestAccepted = highestAccepted;
  rt.OS = kOS;
  rt.Arch = kArch;
  rt.PackageKind = PackageKind;
  rt.Keys = OfferKeys();
  return rt;
}

URLPolicy OfferPolicy(const Runtime& rt, const Offer& o) {
  URLPolicy p;
  p.Relay = rt.Relay;
  p.Signed = VerifyOffer(rt.Keys, o) && o.Channel == rt.Channel;
  p.VerifiedLink = rt.VerifiedLink && rt.Relay.empty();
  return p;
}

RejectReason Accept(const URLPolicy& policy, const Offer& o, const Runtime& rt) {
  if (!o.Available) return "unavailable";
  if (!policy.Relay.empty()) {
    if (!policy.Signed) return "bad-signature";
    if (rt.HighestAccepted > o.ReleaseSequence) return "old-sequence";
  } else if (!policy.Signed && !policy.VerifiedLink) {
    return "bad-signature";
  }
  // Without a version the downgrade and same-version rules could not judge
  // the offer, and the updater's health check would have nothing to compare.
  if (o.ArtifactURL.empty() || o.ArtifactSHA256.empty() || o.ReleaseSequence <= 0 || !validSemver(o.Version))
    return "no-artifact";
  if (rt.HighestAccepted >= o.ReleaseSequence) return "old-sequence";
  if (!targetMatch(o, rt)) return "wrong-target";
  if (!policy.Validate(o.ArtifactURL)) return "bad-url";
  if (!validSHA256(o.ArtifactSHA256)) return "bad-hash";
  if (!rt.Version.empty()) {
    int c = CompareSemver(o.Version, rt.Version);
    if (c < 0) return "version-sequence-clash";
    if (c == 0) return "same-version";
  }
  return "";
}

bool targetMatch(const Offer& o, const Runtime& rt) {
  if (!o.OS.empty() && o.OS != radio::LowerASCII(rt.OS)) return false;
  if (!o.Arch.empty() && o.Arch != radio::LowerASCII(rt.Arch)) return false;
  if (!o.PackageKind.empty() && radio::LowerASCII(o.PackageKind) != radio::LowerASCII(rt.PackageKind)) return false;
  return true;
}

Result<> ValidateArtifactURL(std::string_view url) {
  auto p = splitURL(url);
  if (!p) return radio::Fail("url inválida");
  if (p->scheme != "https") return radio::Fail("só https");
  std::string host = radio::LowerASCII(p->host);
  if (!allowedArtifactHost(host)) return radio::Fail("host fora da lista");
  if (isLoopbackName(host)) return {};
  if (p->hasPort && p->port != "443") return radio::Failf("porta {} recusada", p->port);
  return {};
}

Result<> URLPolicy::Validate(std::string_view url) const {
  auto r = ValidateArtifactURL(url);
  if (r || !Signed || Relay.empty()) return r;
  auto p = splitURL(url);
  if (!p || p->scheme != "https") return r;
  auto colon = Relay.rfind(':');
  if (colon == std::string::npos) return r;
  std::string rhost = Relay.substr(0, colon), rport = Relay.substr(colon + 1);
  if (rhost.size() >= 2 && rhost.front() == '[' && rhost.back() == ']') rhost = rhost.substr(1, rhost.size() - 2);
  if (rhost.empty() || rport.empty()) return r;
  std::string port = p->hasPort ? p->port : "443";
  if (relayHost(p->host) == relayHost(rhost) && port == rport) return {};
  return r;
}

std::string relayHost(std::string_view host) {
  std::string h = radio::LowerASCII(std::string(host));
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

Semver parseSemver(std::string_view v) {
  std::string s = radio::TrimASCII(v);
  if (auto cut = s.find_first_of("-+"); cut != std::string::npos) s.resize(cut);
  int64_t parts[3] = {0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > s.size()) break;
    size_t dot = s.find('.', start);
    std::string_view part = std::string_view(s).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    auto n = parseDecimal(part);
    parts[i] = n && part[0] != '+' ? *n : 0;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return {parts[0], parts[1], parts[2]};
}

bool validSemver(std::string_view v) {
  std::string s = radio::TrimASCII(v);
  if (auto cut = s.find_first_of("-+"); cut != std::string::npos) s.resize(cut);
  if (s.empty()) return false;
  int count = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view part = std::string_view(s).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (++count > 3) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

int CompareSemver(std::string_view a, std::string_view b) {
  Semver x = parseSemver(a), y = parseSemver(b);
  int64_t xs[3] = {x.Major, x.Minor, x.Patch}, ys[3] = {y.Major, y.Minor, y.Patch};
  for (int i = 0; i < 3; ++i) {
    if (xs[i] < ys[i]) return -1;
    if (xs[i] > ys[i]) return 1;
  }
  return 0;
}

bool validSHA256(std::string_view h) {
  return h.size() == 64 &&
         std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace update
