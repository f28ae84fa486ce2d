#pragma once

// The support dialog's debug report: which device this is, where it is
// installed, which server it talks to, what it plays and what it has cached.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace radio {

// The report's first lines, all an application without its parts can say.
nlohmann::json debugReportBase(const std::string& wsURL, const std::string& publicIP);

// The computer's public address as an IP-echo service at `url` sees it
// (3 s, 64 bytes); "" on any failure or an answer that is not a bare
// address. `caFile` replaces the system's roots (tests).
std::string lookupPublicIP(std::string_view url, const std::string& caFile = "");

}  // namespace radio
