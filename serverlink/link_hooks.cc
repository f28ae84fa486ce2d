// Senders and waiters of the reports, server calls and desk requests. They
// do nothing until those join the session; each moves to its own file then.

#include "serverlink/radio_sync.h"

namespace radio {

void RadioSync::flushDeskApp(const std::shared_ptr<wsConn>&) {}

// Inbound messages of the reports.
void RadioSync::sendDebugLogs(const std::shared_ptr<wsConn>&, const std::string&, const std::vector<std::string>&) {}

}  // namespace radio
