#include "serverlink/endpoint.h"

#include <sys/stat.h>

#include <cstdlib>

#include <boost/url/parse.hpp>
#include <re2/re2.h>

#include "internal/base/file.h"
#include "internal/base/unicode.h"
#include "radio_link_settings.h"
#include "serverlink/redact.h"
#include "serverlink/relay_net.h"

namespace radio {
namespace {

// Patterns apply to the text as received; Go's and RE2's \s are the same
// four ASCII blanks plus the space.
const RE2& pushPattern() {
  static const RE2 re(R"(^wss://[^\s|]+$)");
  return re;
}
const RE2& inputPattern() {
  static const RE2 re(R"(^wss?://[^\s|]+$)");
  return re;
}

bool lowerEquals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool rootPath(const boost::urls::url_view& u) {
  std::string path = u.path();
  return path.empty() || path == "/";
}

}  // namespace

nlohmann::json endpointJSON(const endpointReport& e) {
  return {{"url", redactURL(e.URL)}, {"source", e.Source}, {"seq", e.Seq}, {"state", e.State}};
}

std::string_view defaultEndpoint() { return RADIO_LINK_DEFAULT_ENDPOINT; }
std::string_view develEndpoint() { return RADIO_LINK_DEVEL_ENDPOINT; }

bool pushURLValid(std::string_view url) {
  if (!RE2::FullMatch(url, pushPattern())) return false;
  if (url.find_first_of("?#") != std::string_view::npos) return false;
  auto u = boost::urls::parse_uri(url);
  if (!u) return false;
  if (u->has_userinfo()) return false;
  if (u->host_address().empty()) return false;
  return rootPath(*u);
}

bool deviceURLValid(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return false;
  std::string host = u->host_address();
  if (host.empty()) return false;
  std::string_view scheme = u->scheme();
  if (lowerEquals(scheme, "wss")) return true;
  return lowerEquals(scheme, "ws") && isOurPublicHost(host);
}

bool deviceInputValid(std::string_view text) {
  if (!RE2::FullMatch(text, inputPattern())) return false;
  if (text.find_first_of("@?#") != std::string_view::npos) return false;
  if (!deviceURLValid(text)) return false;
  auto u = boost::urls::parse_uri(text);
  if (!u || !rootPath(*u)) return false;
  std::string_view port = u->port();
  if (port.empty()) return true;
  if (port.size() > 5) return false;
  int n = 0;
  for (char c : port) n = n * 10 + (c - '0');  // the grammar allows digits only
  return n >= 1 && n <= 65535;
}

std::string parseDeviceURL(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  std::string url(TrimSpace(text));
  return deviceURLValid(url) ? url : std::string();
}

std::string readDeviceURL(const std::string& folder) {
  if (folder.empty()) return {};
  auto content = ReadFile(folder + "/server.url");
  if (!content) return {};
  return parseDeviceURL(*content);
}

bool develMarked(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st{};
  if (::stat((folder + "/devel_device.mark").c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

std::optional<endpointReport> labEndpoint(const std::string& folder) {
  const char* env = std::getenv("QVRADIO_WS_URL");
  std::string v(TrimSpace(env != nullptr ? env : ""));
  if (!v.empty()) return endpointReport{v, "env", 0, "active"};
  if (develMarked(folder)) return endpointReport{std::string(develEndpoint()), "env", 0, "active"};
  return std::nullopt;
}

endpointReport staticEndpoint(const std::string& folder, std::string_view state, std::string_view defaultURL) {
  if (auto lab = labEndpoint(folder)) return *lab;
  if (std::string url = readDeviceURL(folder); !url.empty()) return {url, "device", 0, std::string(state)};
  return {std::string(defaultURL), "default", 0, std::string(state)};
}

Result<> writeFileAtomic(const std::string& path, std::string_view bytes) {
  return WriteFileAtomic(path, bytes, 0644, ".tmp");
}

}  // namespace radio
