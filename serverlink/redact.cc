#include "serverlink/redact.h"

#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace radio {

std::string redactURL(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (parsed) {
    boost::urls::url u(*parsed);
    u.remove_userinfo();
    u.remove_query();
    u.remove_fragment();
    return std::string(u.buffer());
  }
  std::string s(url.substr(0, url.find_first_of("?#")));
  auto scheme = s.find("//");
  size_t start = scheme == std::string::npos ? 0 : scheme + 2;
  auto slash = s.find('/', start);
  auto at = s.rfind('@', slash == std::string::npos ? s.size() : slash);
  if (at != std::string::npos && at >= start) s.erase(start, at + 1 - start);
  return s;
}

std::string redactText(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto p = text.find("://", i);
    if (p == std::string_view::npos) break;
    // Back up to the start of the scheme.
    size_t b = p;
    while (b > i && (std::isalnum(static_cast<unsigned char>(text[b - 1])) || text[b - 1] == '+' ||
                     text[b - 1] == '-' || text[b - 1] == '.'))
      --b;
    size_t e = p + 3;
    while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e])) && text[e] != '"' &&
           text[e] != '\'' && text[e] != '>' && text[e] != ')')
      ++e;
    out.append(text.substr(i, b - i));
    out += redactURL(text.substr(b, e - b));
    i = e;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace radio
