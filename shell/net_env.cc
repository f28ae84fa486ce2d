// The machine's network facts for the network test, read the Linux way:
// interfaces through getifaddrs, DNS servers from resolv.conf, gateways from
// the kernel's routing tables, proxies from the environment.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "internal/base/unicode.h"
#include "shell/net_probe.h"

namespace radio {

namespace {

std::string readText(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

template <class Fn>
void eachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool parseIP(const std::string& s) {
  in_addr a4;
  in6_addr a6;
  return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

int prefixLength(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  if (mask->sa_family == AF_INET) {
    return std::popcount(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
  }
  int n = 0;
  for (uint8_t b : reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr) n += std::popcount(b);
  return n;
}

}  // namespace

std::vector<std::string> resolvConfServers(std::string_view text) {
  std::vector<std::string> out;
  eachLine(text, [&](std::string_view line) {
    auto f = fieldsOf(line);
    if (f.size() >= 2 && f[0] == "nameserver") out.push_back(f[1]);
  });
  return out;
}

std::vector<std::string> routeGateways(std::string_view text) {
  std::vector<std::string> out;
  eachLine(text, [&](std::string_view line) {
    auto f = fieldsOf(line);
    if (f.size() < 3 || f[0] == "Iface") return;
    char* end = nullptr;
    unsigned long v = std::strtoul(f[2].c_str(), &end, 16);
    if (end == f[2].c_str() || *end != '\0' || v == 0) return;
    // The kernel prints the address as a host-order number of its bytes.
    out.push_back(fmt::format("{}.{}.{}.{}", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >> 24) & 0xFF));
  });
  return out;
}

std::vector<std::string> ipv6RouteGateways(std::string_view text) {
  std::vector<std::string> out;
  eachLine(text, [&](std::string_view line) {
    auto f = fieldsOf(line);
    if (f.size() < 5 || f[4].size() != 32) return;
    in6_addr a{};
    for (size_t i = 0; i < 16; ++i) {
      char* end = nullptr;
      std::string byte = f[4].substr(2 * i, 2);
      a.s6_addr[i] = static_cast<uint8_t>(std::strtoul(byte.c_str(), &end, 16));
      if (*end != '\0') return;
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&a)) return;
    char buf[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, &a, buf, sizeof buf) != nullptr) out.emplace_back(buf);
  });
  return out;
}

std::vector<std::string> validIPs(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    std::string t(TrimSpace(s));
    if (parseIP(t)) out.push_back(t);
  }
  return out;
}

std::vector<std::string> dedupeSorted(const std::vector<std::string>& list) {
  std::set<std::string> seen;
  for (const auto& s : list) {
    std::string t(TrimSpace(s));
    if (!t.empty()) seen.insert(t);
  }
  return {seen.begin(), seen.end()};
}

std::pair<std::vector<std::string>, std::vector<std::string>> platformNetConfig() {
  auto dns = resolvConfServers(readText("/etc/resolv.conf"));
  auto gw = routeGateways(readText("/proc/net/route"));
  auto gw6 = ipv6RouteGateways(readText("/proc/net/ipv6_route"));
  gw.insert(gw.end(), gw6.begin(), gw6.end());
  return {dedupeSorted(validIPs(dns)), dedupeSorted(validIPs(gw))};
}

std::string maskProxyCredentials(std::string_view value) {
  std::string v(value);
  size_t start = v.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = v.find_first_of("/?#", start);
  if (end == std::string::npos) end = v.size();
  size_t at = v.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return v;
  return v.substr(0, start) + "***" + v.substr(at);
}

nlohmann::json netProxyEnv() {
  nlohmann::json out = nlohmann::json::object();
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
    const char* v = std::getenv(name);
    if (v == nullptr) continue;
    std::string t(TrimSpace(v));
    // A proxy's user name and password are the shop's secret; support only
    // needs to see that one is set and where it points.
    if (!t.empty()) out[name] = maskProxyCredentials(t);
  }
  return out;
}

nlohmann::json netInterfaceList() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return nullptr;
  struct iface {
    std::string mac;
    std::vector<std::string> addrs;
    bool wanted = false;
  };
  std::vector<std::string> order;
  std::map<std::string, iface> byName;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    std::string name = a->ifa_name ? a->ifa_name : "";
    if (!byName.contains(name)) order.push_back(name);
    iface& i = byName[name];
    i.wanted = (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK);
    if (a->ifa_addr == nullptr) continue;
    int fam = a->ifa_addr->sa_family;
    if (fam == AF_PACKET) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
      std::string mac;
      for (int k = 0; k < ll->sll_halen; ++k) mac += fmt::format("{}{:02x}", k ? ":" : "", ll->sll_addr[k]);
      i.mac = mac;
    } else if (fam == AF_INET) {
      char buf[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
      i.addrs.push_back(fmt::format("{}/{}", buf, prefixLength(a->ifa_netmask)));
    } else if (fam == AF_INET6) {
      auto* a6 = &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(a6)) continue;
      char buf[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, a6->s6_addr + 12, buf, sizeof buf);
      i.addrs.push_back(fmt::format("{}/{}", buf, std::max(0, prefixLength(a->ifa_netmask) - 96)));
    }
  }
  ::freeifaddrs(list);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& name : order) {
    const iface& i = byName[name];
    if (!i.wanted || i.addrs.empty()) continue;
    out.push_back({{"name", name}, {"mac", i.mac}, {"addrs", i.addrs}});
  }
  return out;
}

nlohmann::json netEnvironment() {
  auto [dns, gw] = platformNetConfig();
  return {{"interfaces", netInterfaceList()}, {"dnsServers", dns}, {"gateways", gw}, {"proxyEnv", netProxyEnv()}};
}

}  // namespace radio
