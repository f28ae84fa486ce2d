#pragma once

// What the self-update controller needs of the server link: downloads over
// the relay transport (pinned to the active relay, ordinary TLS elsewhere)
// and the nature of the link its offers arrive on.

#include <memory>
#include <string>

#include "internal/base/time.h"
#include "internal/update/download.h"

namespace radio {

class RadioSync;
class relayNet;

// An update download client over `net`: one request per call, redirects
// returned to the caller unfollowed so its policy judges every hop, and an
// overall limit of `timeout` per request.
std::shared_ptr<update::HTTPClient> relayUpdateClient(std::shared_ptr<relayNet> net, Duration timeout);

// The session's link as the offers see it: the relay origin in use ("" when
// direct), and whether the live connection is a wss link checked against
// the certificate authorities (neither a relay, a plain ws link nor a lab
// endpoint).
std::string linkRelay(RadioSync& sync);
bool linkVerified(RadioSync& sync);

}  // namespace radio
