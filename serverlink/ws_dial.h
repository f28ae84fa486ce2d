#pragma once

// What wsDialer::Dial hands to the stream it picked: the parsed target and
// one dial function per stream type, each in a file of its own
// (ws_conn_plain.cc, ws_conn_tls.cc) so the two Beast instantiations compile
// in parallel and ws_conn.cc stays free of Beast.

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "serverlink/ws_conn.h"

namespace radio {

struct dialTarget {
  bool tls = false;
  std::string host;     // without brackets
  std::string port;
  std::string hostHeader;
  std::string target;   // path and query
  std::string origin;   // host:port as the relay transport names it
};

// Dial `url`, already parsed into `t`, over plain TCP or TLS.
Result<std::shared_ptr<wsConn>> dialPlain(const wsDialer& d, const Context& ctx, std::string_view url, const dialTarget& t);
Result<std::shared_ptr<wsConn>> dialTLS(const wsDialer& d, const Context& ctx, std::string_view url, const dialTarget& t);

}  // namespace radio
