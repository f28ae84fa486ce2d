// The reader's handling of one inbound message. Until the full dispatcher
// joins, a message only counts as contact and "registered" marks the
// connection registered.

#include "serverlink/radio_sync.h"

namespace radio {

Result<> RadioSync::handle(const Context&, const std::shared_ptr<wsConn>&, std::string_view message) {
  auto v = nlohmann::json::parse(message, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return Fail("mensagem não é um objecto JSON");
  auto t = v.find("type");
  if (t != v.end() && t->is_string() && *t == "registered") registeredOK = true;
  return {};
}

}  // namespace radio
