#pragma once

// The relay transport: the one object behind every download's HTTP client
// and every WebSocket dial of the session. A relay is a WebSocket server
// outside the operator's public domain, trusted by the hash of its key
// rather than by a certificate authority; while the session's endpoint is a
// relay, every TLS connection to that host and port must present a pinned
// key. Everything else gets the ordinary certificate checks.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "serverlink/http_client.h"
#include "serverlink/ws_conn.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

// Taken by reference only: Boost.URL's headers stay with the files that
// parse URLs, not with every includer of the session.
namespace boost::urls {
class url_view;
}

namespace radio {

// SHA-256 over the DER of a leaf certificate's SubjectPublicKeyInfo.
using pinHash = std::array<uint8_t, 32>;

// Decodes standard Base64 pins; a pin that is not exactly 32 bytes stops the
// program ("relay pin inválido: " and the pin).
std::vector<pinHash> mustDecodePins(const std::vector<std::string>& pins);
// Like mustDecodePins, but an error instead of stopping.
Result<std::vector<pinHash>> decodePins(const std::vector<std::string>& pins);

// Lower case, one trailing "." removed.
std::string normalizeHost(std::string_view host);
// The host is the public domain or under it.
bool isOurPublicHost(std::string_view host, std::string_view publicDomain);
// The same against the built-in public domain.
bool isOurPublicHost(std::string_view host);
// "host:port" ("[v6]:port") of a ws/wss/http/https URL; none for another
// scheme or an empty host.
std::optional<std::string> endpointHostPort(const boost::urls::url_view& u);

// Construction settings; tests bring their own pins, domain and CA.
struct relayNetOptions {
  std::vector<pinHash> pins;
  std::string publicDomain;
  // PEM file of the roots the ordinary checks trust instead of the
  // system's; empty in the program.
  std::string caFile;
};

class relayNet : public std::enable_shared_from_this<relayNet> {
public:
  explicit relayNet(relayNetOptions opts);
  ~relayNet();
  relayNet(const relayNet&) = delete;
  relayNet& operator=(const relayNet&) = delete;

  // The relay origin of a wss URL whose host is outside the public domain,
  // else "".
  std::string relayOrigin(std::string_view url) const;
  // Makes the URL's relay origin the active one (or clears it) and returns
  // it. Called before every dial of the session.
  std::string setActive(std::string_view url);
  std::string activeOrigin() const;
  // https/wss to exactly the active relay origin.
  bool pinnedFor(const boost::urls::url_view& u) const;
  bool pinnedFor(std::string_view url) const;

  // A dialer for `url`: 15 s handshake, no proxy, pinned or ordinary TLS.
  wsDialer dialer(std::string_view url) const;
  // The pin check on a finished TLS handshake (resumed ones too). A full
  // handshake with a pinned context has already made it inside the TLS
  // verification, so a relay outside the pins never completes one.
  Result<> verify(SSL* ssl) const;
  // The same check of one leaf certificate.
  Result<> verifyLeaf(X509* leaf) const;
  // Readies a TLS context that libcurl made for one connection to `origin`
  // (the active relay origin): the pin check inside the handshake, and the
  // session cache the WebSocket dials use.
  void pinContext(SSL_CTX* ctx, const std::string& origin) const;
  // The handshake of `ssl` failed at the pin check.
  static bool pinRefused(const SSL* ssl);
  // An HTTP client with an overall time limit (zero: none).
  httpClient client(Duration timeout);

  const std::string& publicDomain() const { return opts_.publicDomain; }
  const std::vector<pinHash>& pins() const { return opts_.pins; }
  // Base64 pins in curl's "sha256//…;sha256//…" form.
  std::string curlPins() const;
  const std::string& caFile() const { return opts_.caFile; }

  // TLS contexts of the WebSocket dials. The pinned one checks the pin in
  // the handshake and shares the 64-entry session cache below with the
  // pinned HTTPS requests.
  SSL_CTX* pinnedTLS() const;
  SSL_CTX* systemTLS() const;

  // The least-recently-used cache of resumable TLS sessions, by origin.
  struct sessionCache;
  sessionCache& cache() const { return *cache_; }
  // The libcurl share handle that pools connections of all clients.
  void* curlShare() const;

private:
  // Makes `ctx` refuse a leaf outside the pins during the handshake.
  void pinInHandshake(SSL_CTX* ctx) const;

  relayNetOptions opts_;
  std::atomic<std::shared_ptr<const std::string>> active_;
  std::unique_ptr<sessionCache> cache_;
  struct tlsContexts;
  std::unique_ptr<tlsContexts> tls_;
  struct curlPool;
  std::unique_ptr<curlPool> pool_;
};

// The process's one relay transport, made on first use from the built-in
// pins and public domain.
std::shared_ptr<relayNet> sharedRelayNet();
// The active relay origin of sharedRelayNet, "" when none.
std::string activeRelay();
// An HTTP client over sharedRelayNet with an overall time limit (zero: none).
httpClient netClient(Duration timeout);

}  // namespace radio
