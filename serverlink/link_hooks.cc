// Senders and waiters of the reports, server calls and desk requests. They
// do nothing until those join the session; each moves to its own file then.

#include "serverlink/radio_sync.h"

namespace radio {

void RadioSync::flushPlayLogs(const std::shared_ptr<wsConn>&) {}
void RadioSync::flushDeskApp(const std::shared_ptr<wsConn>&) {}
void RadioSync::maybeHeartbeat(const std::shared_ptr<wsConn>&, bool) {}
void RadioSync::sendPlayerStatus(const std::shared_ptr<wsConn>&) {}
Result<> RadioSync::getAppUpdateDeskApp(const std::shared_ptr<wsConn>&) { return {}; }
void RadioSync::requestCatalogRefresh(const std::shared_ptr<wsConn>&) {}
void RadioSync::failPendingSynth(const Error&) {}
void RadioSync::failPendingRewrite(const Error&) {}
void RadioSync::failDeskCalls() {}

}  // namespace radio
