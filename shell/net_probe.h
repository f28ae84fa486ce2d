#pragma once

// The support dialog's network test: which of the hosts the radio needs
// this computer reaches, at which stage a failing one stops (address, DNS,
// TCP, TLS, HTTP), facts about the machine's network, and a one-line verdict.
// Changes nothing and stores nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace radio {

// A test on an HTTP status code.
using acceptFn = bool (*)(int status);
bool acceptAny(int status);
bool acceptDownload(int status);  // 200, 206, 304, 416
bool acceptStream(int status);    // 200, 206, 301, 302, 307, 308
bool acceptControl(int status);   // 204

struct netTarget {
  std::string Name;
  std::string URL;
  std::string Note;
  acceptFn Accept = nullptr;
  bool JudgeHTTP = false;
};

struct netProbeResult {
  std::string Name;
  std::string URL;
  std::string Host;
  std::optional<std::vector<std::string>> Addrs;
  int64_t DNSMs = 0;
  int64_t TCPMs = 0;
  int64_t TLSMs = 0;
  int64_t HTTPMs = 0;
  int Status = 0;
  std::string Stage;
  // The failing stage in words for the shop; the platform's own text
  // (resolver, socket, OpenSSL) in Detail, for the copied report.
  std::string Error;
  std::string Detail;
  std::string Note;
  std::string CertIssuer;
  std::string CertUntil;
  bool Hijacked = false;
  bool OK = false;
};
nlohmann::json toJSON(const netProbeResult& r);

// What the probes go through. The program uses the system's resolver and
// trusted roots; tests bring a resolver and their CA.
struct netProbeEnv {
  // Addresses of a host name; empty means getaddrinfo on a thread of its
  // own, abandoned at the context's end.
  std::function<Result<std::vector<std::string>>(const Context& ctx, const std::string& host)> resolve;
  // PEM roots trusted instead of the system's; empty for the system's.
  std::string caFile;
};

// One target through its stages; never fails as a whole. wss and https
// targets (port 443 by default) go through a TLS handshake; ws and http ones
// (port 80) are plain and, when not judged, must answer an HTTP status line.
netProbeResult probeNetEndpoint(const Context& ctx, std::string_view name, std::string_view url, acceptFn accept,
                                bool judgeHTTP, const netProbeEnv& env = {});

std::optional<int> parseHTTPStatus(std::string_view line);
// Any address that is loopback, unspecified, private or link-local.
bool dnsHijacked(const std::vector<std::string>& addresses);

// ---- the machine's network ----
// {"interfaces", "dnsServers", "gateways", "proxyEnv"}.
nlohmann::json netEnvironment();
// Up, non-loopback interfaces with IPv4 addresses; null when unreadable.
nlohmann::json netInterfaceList();
// The proxy variables that are set, user names and passwords masked.
nlohmann::json netProxyEnv();
// userinfo of a proxy URL replaced by "***".
std::string maskProxyCredentials(std::string_view value);
// (DNS servers, gateways) from resolv.conf and the kernel's routes.
std::pair<std::vector<std::string>, std::vector<std::string>> platformNetConfig();
// The files' parsers, each giving raw entries for validIPs.
std::vector<std::string> resolvConfServers(std::string_view text);
std::vector<std::string> routeGateways(std::string_view procNetRoute);
std::vector<std::string> ipv6RouteGateways(std::string_view procNetIPv6Route);
std::vector<std::string> validIPs(const std::vector<std::string>& list);
std::vector<std::string> dedupeSorted(const std::vector<std::string>& list);

// ---- verdict ----
std::string netVerdict(const std::vector<netProbeResult>& results, const nlohmann::json& link);
std::string parentDomain(std::string_view host);
std::string joinSorted(const std::set<std::string>& set);

// Every target probed in parallel (4 s each), then the link report (null
// for none), the machine's network and the verdict.
nlohmann::json runNetworkTest(const std::vector<netTarget>& targets, const std::function<nlohmann::json()>& link,
                              const netProbeEnv& env = {});

}  // namespace radio
