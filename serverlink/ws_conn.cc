#include "serverlink/ws_conn.h"

#include <boost/url/parse.hpp>

#include "internal/base/text.h"
#include "serverlink/relay_net.h"
#include "serverlink/ws_dial.h"

namespace radio {

namespace {

Result<dialTarget> parseTarget(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Fail(fmt::format("malformed ws or wss URL"));
  dialTarget t;
  const std::string scheme = LowerASCII(parsed->scheme());
  if (scheme == "wss") t.tls = true;
  else if (scheme != "ws") return Fail("malformed ws or wss URL");
  auto hp = endpointHostPort(*parsed);
  if (!hp) return Fail("malformed ws or wss URL");
  t.origin = *hp;
  auto colon = hp->rfind(':');
  t.host = hp->substr(0, colon);
  if (t.host.size() >= 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  t.port = hp->substr(colon + 1);
  t.hostHeader = std::string(parsed->encoded_host_and_port());
  t.target = std::string(parsed->encoded_path());
  if (t.target.empty()) t.target = "/";
  if (parsed->has_query()) t.target += "?" + std::string(parsed->encoded_query());
  return t;
}

}  // namespace

Result<std::shared_ptr<wsConn>> wsDialer::Dial(const Context& ctx, std::string_view url) const {
  auto t = parseTarget(url);
  if (!t) return Fail(t.error());
  if (t->tls) {
    if (!net) return Fail("dial: no relay transport");
    return dialTLS(*this, ctx, url, *t);
  }
  return dialPlain(*this, ctx, url, *t);
}

}  // namespace radio
