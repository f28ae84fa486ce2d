#include "serverlink/relay_origin.h"

#include <boost/url/parse.hpp>

#include "radio_link_settings.h"

namespace radio {
namespace {

std::string normalizeHost(std::string_view host) {
  std::string h(host);
  for (char& c : h) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

}  // namespace

bool ourPublicHost(std::string_view host) {
  std::string h = normalizeHost(host);
  std::string_view domain = RADIO_LINK_PUBLIC_DOMAIN;
  if (h == domain) return true;
  return h.size() > domain.size() + 1 && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.';
}

std::string relayOriginOf(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return {};
  std::string scheme = normalizeHost(u->scheme());
  if (scheme != "wss") return {};
  std::string host = normalizeHost(u->host_address());
  if (host.empty() || ourPublicHost(host)) return {};
  std::string port = u->port().empty() ? "443" : std::string(u->port());
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace radio
