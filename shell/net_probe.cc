#include "shell/net_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "internal/base/format.h"
#include "internal/base/unicode.h"

namespace radio {

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr auto kConnectLimit = std::chrono::seconds(3);
constexpr auto kHTTPLimit = std::chrono::seconds(3);
constexpr size_t kStatusLineCap = 4096;

int64_t msSince(TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The earlier of `limit` and the context's deadline.
TimePoint until(const Context& ctx, TimePoint limit) {
  auto d = ctx.Deadline();
  return d && *d < limit ? *d : limit;
}

// Waits for `events` on fd; false on the deadline or the context's end
// (`ctx` may be null once it no longer applies).
bool waitFd(int fd, short events, TimePoint deadline, const Context* ctx) {
  for (;;) {
    if (ctx != nullptr && ctx->Done()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // Short slices, so a cancelled test stops promptly.
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 50)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

struct fdCloser {
  int fd = -1;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool isIP(const std::string& s) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// getaddrinfo on a thread of its own: the call cannot be cancelled, so the
// caller stops waiting at its context's end and the thread finishes alone,
// touching only the state it shares.
Result<std::vector<std::string>> systemResolve(const Context& ctx, const std::string& host) {
  struct shared {
    std::mutex mu;
    std::condition_variable_any cv;
    bool done = false;
    Result<std::vector<std::string>> out;
  };
  auto s = std::make_shared<shared>();
  std::thread([s, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    Result<std::vector<std::string>> out;
    if (rc != 0) {
      out = Fail(Error(fmt::format("lookup {}: {}", host, ::gai_strerror(rc))));
    } else {
      std::vector<std::string> addrs;
      for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        const void* src = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                                  : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (::inet_ntop(a->ai_family, src, buf, sizeof buf) == nullptr) continue;
        if (std::find(addrs.begin(), addrs.end(), buf) == addrs.end()) addrs.emplace_back(buf);
      }
      ::freeaddrinfo(res);
      out = std::move(addrs);
    }
    std::lock_guard lock(s->mu);
    s->out = std::move(out);
    s->done = true;
    s->cv.notify_all();
  }).detach();
  std::unique_lock lock(s->mu);
  if (!ctx.Wait(s->cv, lock, [&] { return s->done; })) {
    return Fail(Error(fmt::format("lookup {}: i/o timeout", host), ErrorCode::Timeout));
  }
  return s->out;
}

// One TCP connection to ip:port within the deadline.
Result<int> dialTCP(const Context& ctx, const std::string& ip, const std::string& port, TimePoint deadline) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  int portNum = std::atoi(port.c_str());
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&ss); ::inet_pton(AF_INET, ip.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(portNum));
    len = sizeof(sockaddr_in);
  } else {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET6, ip.c_str(), &a6->sin6_addr) != 1) return Fail(Error("dial tcp: invalid address " + ip));
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(portNum));
    family = AF_INET6;
    len = sizeof(sockaddr_in6);
  }
  std::string addr = family == AF_INET6 ? "[" + ip + "]:" + port : ip + ":" + port;
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error(fmt::format("dial tcp {}: {}", addr, std::strerror(errno))));
  fdCloser guard{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) {
      return Fail(Error(fmt::format("dial tcp {}: connect: {}", addr, std::strerror(errno)),
                        errno == ECONNREFUSED ? ErrorCode::Unavailable : ErrorCode::None));
    }
    if (!waitFd(fd, POLLOUT, deadline, &ctx)) {
      return Fail(Error(fmt::format("dial tcp {}: i/o timeout", addr), ErrorCode::Timeout));
    }
    int err = 0;
    socklen_t elen = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) {
      return Fail(Error(fmt::format("dial tcp {}: connect: {}", addr, std::strerror(err)),
                        err == ECONNREFUSED ? ErrorCode::Unavailable : ErrorCode::None));
    }
  }
  guard.fd = -1;
  return fd;
}

std::string sslError(std::string_view fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

struct sslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// Runs one non-blocking TLS call until it completes, fails or the deadline.
template <class Op>
int sslRetry(SSL* ssl, int fd, TimePoint deadline, const Context* ctx, Op op, bool& timedOut) {
  for (;;) {
    int rc = op();
    if (rc > 0) return rc;
    int err = SSL_get_error(ssl, rc);
    short ev = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (ev == 0) return rc;
    if (!waitFd(fd, ev, deadline, ctx)) {
      timedOut = true;
      return -1;
    }
  }
}

std::string nameEntry(X509_NAME* name, int nid) {
  int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return "";
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return "";
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

void certFacts(SSL* ssl, netProbeResult& r) {
  X509* leaf = SSL_get1_peer_certificate(ssl);
  if (leaf == nullptr) return;
  X509_NAME* issuer = X509_get_issuer_name(leaf);
  r.CertIssuer = nameEntry(issuer, NID_commonName);
  if (r.CertIssuer.empty()) r.CertIssuer = nameEntry(issuer, NID_organizationName);
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(leaf), &tm) == 1) {
    r.CertUntil = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }
  X509_free(leaf);
}

// A failed stage: what the support dialog shows, worded for whoever is at
// the shop's computer, and the platform's own text for the copied report.
void fail(netProbeResult& r, std::string_view stage, std::string worded, std::string detail = "") {
  r.Stage = std::string(stage);
  r.Error = std::move(worded);
  r.Detail = std::move(detail);
  r.OK = false;
}

// The words for each failure the probe meets.
constexpr std::string_view kDNSTimeout = "o DNS da loja não respondeu a tempo";
constexpr std::string_view kDNSFailed = "o nome do servidor não foi encontrado no DNS da loja";
constexpr std::string_view kTCPRefused = "o servidor recusou a conexão: não há serviço nessa porta";
constexpr std::string_view kTCPTimeout = "a conexão não abriu a tempo: firewall da loja ou servidor fora do ar";
constexpr std::string_view kTCPFailed = "a conexão não abriu: sem rota até o servidor (rede ou firewall da loja)";
constexpr std::string_view kTLSCertificate =
    "o certificado do servidor não foi aceito: proxy da loja inspecionando a conexão ou relógio do PC errado";
constexpr std::string_view kTLSTimeout = "o servidor não completou a conexão segura (TLS) a tempo";
constexpr std::string_view kTLSFailed =
    "a conexão segura (TLS) falhou: o servidor ou um proxy da loja não a aceitou (o endereço pede TLS?)";
constexpr std::string_view kReplyTimeout = "o servidor não respondeu a tempo";
constexpr std::string_view kReplyClosed = "o servidor fechou a conexão sem responder";
constexpr std::string_view kWantsTLS =
    "o servidor só aceita conexão segura (TLS): o endereço deve começar com wss:// ou https://";
constexpr std::string_view kPlainClosed =
    "o servidor fechou a conexão sem responder: se ele só aceita conexão segura (TLS), o endereço deve começar com "
    "wss:// ou https://";
constexpr std::string_view kNotHTTP = "o servidor respondeu algo que não é HTTP";

// The nonce of a WebSocket opening handshake: 16 random bytes in Base64.
std::string webSocketKey() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) std::memset(raw, 0x5a, sizeof raw);  // only a nonce, never a secret
  unsigned char b64[32];
  int n = EVP_EncodeBlock(b64, raw, sizeof raw);
  return std::string(reinterpret_cast<const char*>(b64), static_cast<size_t>(n));
}

// A reply that opens a TLS record (handshake or alert) rather than text.
bool looksLikeTLS(std::string_view bytes) {
  return bytes.size() >= 2 && (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03;
}

// Whether a status line can be shown as it came: valid text, no control
// characters besides blanks.
bool printable(std::string_view line) {
  if (!ValidUTF8(line)) return false;
  return std::none_of(line.begin(), line.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F;
  });
}

}  // namespace

bool acceptAny(int) { return true; }
bool acceptDownload(int s) { return s == 200 || s == 206 || s == 304 || s == 416; }
bool acceptStream(int s) { return s == 200 || s == 206 || s == 301 || s == 302 || s == 307 || s == 308; }
bool acceptControl(int s) { return s == 204; }

nlohmann::json toJSON(const netProbeResult& r) {
  nlohmann::json j;
  j["name"] = r.Name;
  j["url"] = r.URL;
  j["host"] = r.Host;
  j["addrs"] = r.Addrs ? nlohmann::json(*r.Addrs) : nlohmann::json(nullptr);
  j["dnsMs"] = r.DNSMs;
  j["tcpMs"] = r.TCPMs;
  j["tlsMs"] = r.TLSMs;
  j["httpMs"] = r.HTTPMs;
  j["status"] = r.Status;
  j["failStage"] = r.Stage;
  j["error"] = r.Error;
  j["detail"] = r.Detail;
  j["note"] = r.Note;
  j["certIssuer"] = r.CertIssuer;
  j["certUntil"] = r.CertUntil;
  j["hijacked"] = r.Hijacked;
  j["ok"] = r.OK;
  return j;
}

std::optional<int> parseHTTPStatus(std::string_view line) {
  std::vector<std::string_view> fields;
  std::string_view rest = TrimSpace(line);
  while (!rest.empty()) {
    size_t end = rest.find_first_of(" \t\r\n\v\f");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest = TrimSpace(rest.substr(end));
  }
  if (fields.size() < 2 || fields[0].size() < 5 || !fields[0].starts_with("HTTP/")) return std::nullopt;
  if (fields[1].empty() || !std::all_of(fields[1].begin(), fields[1].end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (fields[1].size() > 3) return std::nullopt;
  int code = std::stoi(std::string(fields[1]));
  if (code < 100 || code > 599) return std::nullopt;
  return code;
}

bool dnsHijacked(const std::vector<std::string>& addresses) {
  for (const auto& a : addresses) {
    in_addr v4;
    in6_addr v6;
    if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) {
      uint32_t x = ntohl(v4.s_addr);
      if ((x >> 24) == 127 || x == 0 || (x >> 24) == 10 || (x >> 20) == 0xAC1 || (x >> 16) == 0xC0A8 ||
          (x >> 16) == 0xA9FE) {
        return true;
      }
    } else if (::inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
      const uint8_t* b = v6.s6_addr;
      if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char buf[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, b + 12, buf, sizeof buf) && dnsHijacked({buf})) return true;
        continue;
      }
      if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) || (b[0] & 0xFE) == 0xFC ||
          (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) {
        return true;
      }
    }
  }
  return false;
}

namespace {

// The probe's byte stream once connected: over TLS for wss and https, as is
// for ws and http.
struct probeStream {
  int fd = -1;
  SSL* ssl = nullptr;

  // Bytes written or read (> 0), else <= 0 with timedOut or detail set.
  int write(const char* data, size_t size, TimePoint deadline, bool& timedOut, std::string& detail) const {
    if (ssl != nullptr) {
      int n = sslRetry(ssl, fd, deadline, nullptr, [&] { return SSL_write(ssl, data, static_cast<int>(size)); },
                       timedOut);
      if (n <= 0 && !timedOut) detail = sslError("connection closed");
      return n;
    }
    return plainRetry(POLLOUT, deadline, [&] { return ::send(fd, data, size, MSG_NOSIGNAL); }, timedOut, detail);
  }

  int read(char* buf, size_t size, TimePoint deadline, bool& timedOut, std::string& detail) const {
    if (ssl != nullptr) {
      int n = sslRetry(ssl, fd, deadline, nullptr, [&] { return SSL_read(ssl, buf, static_cast<int>(size)); },
                       timedOut);
      if (n <= 0 && !timedOut) detail = sslError("EOF");
      return n;
    }
    int n = plainRetry(POLLIN, deadline, [&] { return ::recv(fd, buf, size, 0); }, timedOut, detail);
    if (n == 0) detail = "EOF";
    return n;
  }

  // Runs one non-blocking socket call until it moves bytes (or meets the
  // end of the stream), fails or the deadline passes.
  template <class Op>
  int plainRetry(short events, TimePoint deadline, Op op, bool& timedOut, std::string& detail) const {
    for (;;) {
      ssize_t n = op();
      if (n >= 0) return static_cast<int>(n);
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        detail = std::strerror(errno);
        return -1;
      }
      if (!waitFd(fd, events, deadline, nullptr)) {
        timedOut = true;
        return -1;
      }
    }
  }
};

}  // namespace

netProbeResult probeNetEndpoint(const Context& ctx, std::string_view name, std::string_view rawURL, acceptFn accept,
                                bool judgeHTTP, const netProbeEnv& env) {
  netProbeResult r;
  r.Name = std::string(name);
  r.URL = std::string(TrimSpace(rawURL));

  // url: the scheme says whether the server speaks TLS. A plain ws:// or
  // http:// server judged by a TLS handshake would always fail.
  auto parsed = boost::urls::parse_uri(r.URL);
  if (!parsed || parsed->host_address().empty()) {
    fail(r, "url", "endereço inválido");
    return r;
  }
  std::string scheme = LowerSimple(parsed->scheme());
  bool plain = scheme == "ws" || scheme == "http";
  r.Host = std::string(parsed->host_address());
  std::string port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : plain ? "80" : "443";

  // dns
  std::vector<std::string> addrs;
  if (isIP(r.Host)) {
    addrs = {r.Host};
    r.Addrs = addrs;
  } else {
    auto start = Clock::now();
    auto got = env.resolve ? env.resolve(ctx, r.Host) : systemResolve(ctx, r.Host);
    r.DNSMs = msSince(start);
    if (!got) {
      fail(r, "dns", std::string(got.error().Is(ErrorCode::Timeout) ? kDNSTimeout : kDNSFailed), got.error().Text());
      return r;
    }
    addrs = std::move(*got);
    std::sort(addrs.begin(), addrs.end());
    if (addrs.empty()) {
      fail(r, "dns", std::string(kDNSFailed), fmt::format("lookup {}: no such host", r.Host));
      return r;
    }
    r.Addrs = addrs;
    r.Hijacked = dnsHijacked(addrs);
  }

  // tcp: each address in turn, all within the one connect limit.
  auto tcpStart = Clock::now();
  TimePoint connectBy = until(ctx, tcpStart + kConnectLimit);
  Result<int> dialed = Fail(Error("dial tcp: no address"));
  for (const auto& a : addrs) {
    dialed = dialTCP(ctx, a, port, connectBy);
    if (dialed || Clock::now() >= connectBy || ctx.Done()) break;
  }
  r.TCPMs = msSince(tcpStart);
  if (!dialed) {
    const Error& e = dialed.error();
    fail(r, "tcp",
         std::string(e.Is(ErrorCode::Timeout) ? kTCPTimeout : e.Is(ErrorCode::Unavailable) ? kTCPRefused : kTCPFailed),
         e.Text());
    return r;
  }
  fdCloser conn{*dialed};
  probeStream stream{.fd = conn.fd};

  // tls
  std::unique_ptr<SSL_CTX, sslDeleter> sctx;
  std::unique_ptr<SSL, sslDeleter> ssl;
  if (!plain) {
    auto tlsStart = Clock::now();
    sctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!sctx) {
      fail(r, "tls", std::string(kTLSFailed), sslError("tls: no context"));
      return r;
    }
    SSL_CTX_set_min_proto_version(sctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(sctx.get(), SSL_VERIFY_PEER, nullptr);
    if (env.caFile.empty()) SSL_CTX_set_default_verify_paths(sctx.get());
    else SSL_CTX_load_verify_locations(sctx.get(), env.caFile.c_str(), nullptr);
    ssl.reset(SSL_new(sctx.get()));
    SSL_set_fd(ssl.get(), conn.fd);
    if (isIP(r.Host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), r.Host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl.get(), r.Host.c_str());
      SSL_set1_host(ssl.get(), r.Host.c_str());
    }
    ERR_clear_error();
    bool timedOut = false;
    int rc = sslRetry(ssl.get(), conn.fd, ctx.Deadline().value_or(TimePoint::max()), &ctx,
                      [&] { return SSL_connect(ssl.get()); }, timedOut);
    r.TLSMs = msSince(tlsStart);
    if (rc <= 0) {
      long verify = SSL_get_verify_result(ssl.get());
      if (timedOut) fail(r, "tls", std::string(kTLSTimeout), "tls: i/o timeout");
      else if (verify != X509_V_OK) {
        fail(r, "tls", std::string(kTLSCertificate),
             std::string("tls: certificate: ") + X509_verify_cert_error_string(verify));
      } else {
        fail(r, "tls", std::string(kTLSFailed), "tls: " + sslError("handshake failed"));
      }
      return r;
    }
    certFacts(ssl.get(), r);
    stream.ssl = ssl.get();
    // A completed handshake is the answer wanted of a host not judged.
    if (!judgeHTTP) {
      r.OK = true;
      return r;
    }
  }
  // A plain server has no handshake to show that it serves: any HTTP status
  // line does, so a TLS-only port named ws:// fails here. A WebSocket
  // server is asked to open a socket, as the session would, and then left.
  const bool upgrade = plain && !judgeHTTP && scheme == "ws";
  if (plain && !judgeHTTP) accept = acceptAny;

  // http: its own deadline from here on; the context no longer applies.
  TimePoint httpBy = Clock::now() + kHTTPLimit;
  auto httpStart = Clock::now();
  std::string target(parsed->encoded_target());
  if (target.empty()) target = "/";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + std::string(parsed->encoded_host_and_port()) +
                        "\r\nUser-Agent: Brisvane-NetTest\r\n";
  if (upgrade) {
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
               webSocketKey() + "\r\n\r\n";
  } else {
    request += "Accept: */*\r\nRange: bytes=0-0\r\nConnection: close\r\n\r\n";
  }
  size_t sent = 0;
  while (sent < request.size()) {
    bool timedOut = false;
    std::string detail;
    int n = stream.write(request.data() + sent, request.size() - sent, httpBy, timedOut, detail);
    if (n <= 0) {
      if (timedOut) fail(r, "http", std::string(kReplyTimeout), "write: i/o timeout");
      else fail(r, "http", std::string(kReplyClosed), "write: " + detail);
      return r;
    }
    sent += static_cast<size_t>(n);
  }
  std::string line;
  char buf[kStatusLineCap];
  while (line.find('\n') == std::string::npos && line.size() < kStatusLineCap) {
    bool timedOut = false;
    std::string detail;
    int n = stream.read(buf, kStatusLineCap - line.size(), httpBy, timedOut, detail);
    if (n <= 0) {
      r.HTTPMs = msSince(httpStart);
      if (looksLikeTLS(line)) fail(r, "http", std::string(kWantsTLS), "read: " + GoQuote(line));
      else if (timedOut) fail(r, "http", std::string(kReplyTimeout), "read: i/o timeout");
      else if (plain && line.empty()) {
        // A TLS server that meets plain text mostly just hangs up.
        fail(r, "http", std::string(kPlainClosed), "read: " + detail);
      } else {
        fail(r, "http", std::string(kReplyClosed), line.empty() ? "read: " + detail : "read: unexpected EOF");
      }
      return r;
    }
    line.append(buf, static_cast<size_t>(n));
    if (looksLikeTLS(line)) break;
  }
  r.HTTPMs = msSince(httpStart);
  if (looksLikeTLS(line)) {
    fail(r, "http", std::string(kWantsTLS), "resposta inválida: " + GoQuote(line.substr(0, 64)));
    return r;
  }
  if (size_t lf = line.find('\n'); lf != std::string::npos) line.resize(lf + 1);
  auto status = parseHTTPStatus(line);
  if (!status) {
    std::string shown(TrimSpace(line));
    if (printable(shown)) fail(r, "http", "resposta inválida: " + shown);
    else fail(r, "http", std::string(kNotHTTP), "resposta inválida: " + GoQuote(shown.substr(0, 256)));
    return r;
  }
  r.Status = *status;
  if (accept != nullptr && !accept(*status)) {
    fail(r, "http", "HTTP " + std::to_string(*status));
    return r;
  }
  r.OK = true;
  return r;
}

}  // namespace radio
