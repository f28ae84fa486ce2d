#pragma once

#include <string>
#include <string_view>

namespace radio {

// The host and port of a "wss" URL whose host lies outside the public
// service domain; "" for any other URL.
std::string relayOriginOf(std::string_view url);
// The host is the public service domain or one of its subdomains.
bool ourPublicHost(std::string_view host);

}  // namespace radio
