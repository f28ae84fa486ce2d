// The plain TCP instantiation of the WebSocket connection (see ws_beast.h).
#include "serverlink/ws_beast.h"

namespace radio {

Result<std::shared_ptr<wsConn>> dialPlain(const wsDialer& d, const Context& ctx, std::string_view url, const dialTarget& t) {
  using namespace wsbeast;
  auto c = std::make_shared<beastConn<plainNext>>(std::string(url));
  c->start();
  auto r = runDial(*c, t, d, ctx);
  if (!r) return Fail(r.error());
  return std::shared_ptr<wsConn>(c);
}

}  // namespace radio
