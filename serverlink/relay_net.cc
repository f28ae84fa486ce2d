#include "serverlink/relay_net.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <unordered_map>

#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "internal/base/test_seam.h"
#include "internal/base/text.h"
#include "radio_link_settings.h"
#include "serverlink/tls_session_cache.h"

namespace radio {

namespace {

Result<pinHash> decodePin(const std::string& pin) {
  // EVP_DecodeBlock keeps the padding's zero bytes, so the length is
  // checked against the text: 44 characters with one "=" give 32 bytes.
  unsigned char out[64];
  if (pin.size() != 44 || pin[43] != '=' || pin[42] == '=')
    return Fail("relay pin inválido: " + pin);
  int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(pin.data()), static_cast<int>(pin.size()));
  if (n != 33) return Fail("relay pin inválido: " + pin);
  pinHash h;
  std::copy(out, out + 32, h.begin());
  return h;
}

std::string hostOf(const boost::urls::url_view& u) {
  // Brackets of an IPv6 literal are not part of the host name.
  std::string h(u.encoded_host_address());
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

}  // namespace

Result<std::vector<pinHash>> decodePins(const std::vector<std::string>& pins) {
  std::vector<pinHash> out;
  for (const auto& p : pins) {
    auto h = decodePin(p);
    if (!h) return Fail(h.error());
    out.push_back(*h);
  }
  return out;
}

std::vector<pinHash> mustDecodePins(const std::vector<std::string>& pins) {
  auto r = decodePins(pins);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    std::abort();
  }
  return *r;
}

std::string normalizeHost(std::string_view host) {
  std::string h = LowerASCII(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

bool isOurPublicHost(std::string_view host, std::string_view publicDomain) {
  std::string h = normalizeHost(host);
  std::string d = normalizeHost(publicDomain);
  if (d.empty()) return false;
  if (h == d) return true;
  return h.size() > d.size() + 1 && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

bool isOurPublicHost(std::string_view host) { return isOurPublicHost(host, sharedRelayNet()->publicDomain()); }

std::optional<std::string> endpointHostPort(const boost::urls::url_view& u) {
  std::string scheme = LowerASCII(u.scheme());
  std::string port;
  if (scheme == "ws" || scheme == "http") port = "80";
  else if (scheme == "wss" || scheme == "https") port = "443";
  else return std::nullopt;
  std::string host = normalizeHost(hostOf(u));
  if (host.empty()) return std::nullopt;
  if (u.has_port() && !u.port().empty()) port = std::string(u.port());
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// ---- relayNet ----

struct relayNet::tlsContexts {
  SSL_CTX* pinned = nullptr;
  SSL_CTX* system = nullptr;
  ~tlsContexts() {
    SSL_CTX_free(pinned);
    SSL_CTX_free(system);
  }
};

struct relayNet::curlPool {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  ~curlPool() {
    if (share) curl_share_cleanup(share);
  }
};

namespace {
void shareLock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
  static_cast<std::mutex*>(p)[data].lock();
}
void shareUnlock(CURL*, curl_lock_data data, void* p) { static_cast<std::mutex*>(p)[data].unlock(); }
}  // namespace

relayNet::relayNet(relayNetOptions opts)
    : opts_(std::move(opts)), cache_(std::make_unique<sessionCache>(64)), tls_(std::make_unique<tlsContexts>()),
      pool_(std::make_unique<curlPool>()) {
  static std::once_flag curlInit;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // The pinned context: the chain, dates and name are not examined; the
  // leaf's key is, inside the handshake (and by verify after every
  // handshake, for resumed ones).
  tls_->pinned = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(tls_->pinned, TLS1_2_VERSION);
  pinInHandshake(tls_->pinned);
  cache_->attach(tls_->pinned);

  tls_->system = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(tls_->system, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls_->system, SSL_VERIFY_PEER, nullptr);
  if (!opts_.caFile.empty()) SSL_CTX_load_verify_locations(tls_->system, opts_.caFile.c_str(), nullptr);
  else SSL_CTX_set_default_verify_paths(tls_->system);

  pool_->share = curl_share_init();
  curl_share_setopt(pool_->share, CURLSHOPT_LOCKFUNC, shareLock);
  curl_share_setopt(pool_->share, CURLSHOPT_UNLOCKFUNC, shareUnlock);
  curl_share_setopt(pool_->share, CURLSHOPT_USERDATA, static_cast<void*>(pool_->locks));
  curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

relayNet::~relayNet() = default;

SSL_CTX* relayNet::pinnedTLS() const { return tls_->pinned; }
SSL_CTX* relayNet::systemTLS() const { return tls_->system; }
void* relayNet::curlShare() const { return pool_->share; }

std::string relayNet::relayOrigin(std::string_view url) const {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return "";
  if (LowerASCII(parsed->scheme()) != "wss") return "";
  auto hp = endpointHostPort(*parsed);
  if (!hp) return "";
  if (isOurPublicHost(hostOf(*parsed), opts_.publicDomain)) return "";
  return *hp;
}

std::string relayNet::setActive(std::string_view url) {
  std::string origin = relayOrigin(url);
  if (origin.empty()) active_.store(nullptr);
  else active_.store(std::make_shared<const std::string>(origin));
  return origin;
}

std::string relayNet::activeOrigin() const {
  auto a = active_.load();
  return a ? *a : std::string();
}

bool relayNet::pinnedFor(const boost::urls::url_view& u) const {
  std::string scheme = LowerASCII(u.scheme());
  if (scheme != "https" && scheme != "wss") return false;
  auto a = active_.load();
  if (!a) return false;
  auto hp = endpointHostPort(u);
  return hp && *hp == *a;
}

bool relayNet::pinnedFor(std::string_view url) const {
  auto parsed = boost::urls::parse_uri(url);
  return parsed && pinnedFor(*parsed);
}

wsDialer relayNet::dialer(std::string_view url) const {
  wsDialer d;
  d.pinned = pinnedFor(url);
  d.net = shared_from_this();
  return d;
}

namespace {
// Replaces the whole chain verification of a pinned context: only the
// leaf's key counts. A refusal fails the handshake with a certificate
// alert, before the client's Finished, so the relay never holds a session.
int pinCheckInHandshake(X509_STORE_CTX* store, void* arg) {
  auto* net = static_cast<const relayNet*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  const bool ok = leaf != nullptr && net->verifyLeaf(leaf).has_value();
  if (!ok) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return ok ? 1 : 0;
}
}  // namespace

void relayNet::pinInHandshake(SSL_CTX* ctx) const {
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, pinCheckInHandshake, const_cast<relayNet*>(this));
  // A renegotiation would run the check again after the dial, when this
  // object need not exist any more; relays have no use for one.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
}

void relayNet::pinContext(SSL_CTX* ctx, const std::string& origin) const {
  pinInHandshake(ctx);
  // libcurl turns session tickets off; without them a TLS 1.2 session that
  // a WebSocket dial got as a ticket could not be resumed here.
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
  cache_->attachConnection(ctx, origin);
}

bool relayNet::pinRefused(const SSL* ssl) {
  return ssl != nullptr && SSL_get_verify_result(ssl) == X509_V_ERR_APPLICATION_VERIFICATION;
}

Result<> relayNet::verify(SSL* ssl) const {
  X509* leaf = ssl ? SSL_get0_peer_certificate(ssl) : nullptr;
  return verifyLeaf(leaf);
}

Result<> relayNet::verifyLeaf(X509* leaf) const {
  if (!leaf) return Fail("relay pin mismatch: no certificate");
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &der);
  if (n <= 0) return Fail("relay pin mismatch: no certificate");
  pinHash h;
  SHA256(der, static_cast<size_t>(n), h.data());
  OPENSSL_free(der);
  for (const auto& p : opts_.pins)
    if (p == h) return {};
  return Fail("relay pin mismatch");
}

std::string relayNet::curlPins() const {
  std::string out;
  for (const auto& p : opts_.pins) {
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, p.data(), static_cast<int>(p.size()));
    if (!out.empty()) out += ";";
    out += "sha256//";
    out.append(reinterpret_cast<const char*>(b64), static_cast<size_t>(n));
  }
  return out;
}

httpClient relayNet::client(Duration timeout) { return httpClient(shared_from_this(), timeout); }

std::shared_ptr<relayNet> sharedRelayNet() {
  // A copy built for the tests may trust the certificate authority of a
  // loopback test server instead of the system's; BrisvaneRadio always uses
  // the system's.
  static std::shared_ptr<relayNet> net = std::make_shared<relayNet>(relayNetOptions{
      .pins = mustDecodePins({RADIO_LINK_RELAY_PIN_1, RADIO_LINK_RELAY_PIN_2}),
      .publicDomain = RADIO_LINK_PUBLIC_DOMAIN,
      .caFile = testSeam("RADIO_TEST_CA_FILE").value_or(""),
  });
  return net;
}

std::string activeRelay() { return sharedRelayNet()->activeOrigin(); }

httpClient netClient(Duration timeout) { return sharedRelayNet()->client(timeout); }

}  // namespace radio
