#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio {

// The WebSocket endpoint in use and where it came from.
struct endpointReport {
  std::string URL;
  // "env" (lab override), "panel" (a signed server push or its fallback),
  // "device" (server.url), "default" (the built-in endpoint).
  std::string Source;
  int64_t Seq = 0;  // sequence of the push behind it; 0 for other sources
  // "active", "probation", "fallback", "reverted".
  std::string State;
  friend bool operator==(const endpointReport&, const endpointReport&) = default;
};

// {"url", "source", "seq", "state"} for the application status, the URL
// without credentials.
nlohmann::json endpointJSON(const endpointReport& e);

// The built-in endpoints. The direct endpoint of the relay watch is the
// default endpoint.
std::string_view defaultEndpoint();
std::string_view develEndpoint();

// A pushed (or stored pushed) URL: "wss://", no blank or "|", no query,
// fragment or user information, a host, path empty or "/".
bool pushURLValid(std::string_view url);
// The content of server.url and typed input: parses with a host; "wss" to
// any host, "ws" only to hosts of the public service domain.
bool deviceURLValid(std::string_view url);
// What the shop staff type: deviceURLValid plus "ws(s)://", no "@", "?" or
// "#", path empty or "/", port absent or 1..65535.
bool deviceInputValid(std::string_view text);

// The first line of text, trimmed, when it is a valid device URL; else "".
std::string parseDeviceURL(std::string_view text);
// server.url of the program folder, read afresh at every call so an edit by
// hand counts at the next endpoint query; "" when missing or invalid.
std::string readDeviceURL(const std::string& folder);
// devel_device.mark exists in the folder and is not a folder.
bool develMarked(const std::string& folder);
// QVRADIO_WS_URL (used as it stands), else the development endpoint on a
// development device, else none.
std::optional<endpointReport> labEndpoint(const std::string& folder);
// The endpoint without a selector: lab override, else server.url, else the
// default endpoint, with the given state (a lab override is always
// "active").
// `defaultURL` stands in for the built-in default endpoint.
endpointReport staticEndpoint(const std::string& folder, std::string_view state,
                              std::string_view defaultURL = defaultEndpoint());

// The server link's small-file write: path + ".tmp" with mode 0644, flushed
// and renamed over path; the temporary file is removed on failure.
Result<> writeFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace radio
