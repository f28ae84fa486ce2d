// The TLS instantiation of the WebSocket connection (see ws_beast.h).
#include "serverlink/ws_beast.h"

namespace radio {

Result<std::shared_ptr<wsConn>> dialTLS(const wsDialer& d, const Context& ctx, std::string_view url, const dialTarget& t) {
  using namespace wsbeast;
  SSL_CTX* native = d.pinned ? d.net->pinnedTLS() : d.net->systemTLS();
  // asio's context frees the handle it wraps; the stream's SSL object
  // holds its own reference, so the wrapper may go after construction.
  SSL_CTX_up_ref(native);
  asio::ssl::context tls(native);
  auto c = std::make_shared<beastConn<tlsNext>>(std::string(url));
  c->start(tls);
  auto r = runDial(*c, t, d, ctx);
  if (!r) return Fail(r.error());
  return std::shared_ptr<wsConn>(c);
}

}  // namespace radio
