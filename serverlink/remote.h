#pragma once

// Remote commands from the server ("remoteSet", "remotePlay",
// "remoteStatus"): their acknowledgements, the machine codes those carry,
// and the errors of the announcer that map to them.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio {

// An error carrying a machine code for the server ("invalid" for refused
// input, "unavailable" when the server's voice failed). Its text is the
// wrapped error's; the wrapped error's own chain stays readable.
Error codedErr(ErrorCode code, const Error& err);

// The announcer's refusals, recognised here by their codes when a remote
// command is acknowledged.
Error errRadioOff();          // "ligue a rádio", code "radio_off"
Error errAnnouncementBusy();  // "já há um anúncio no ar", code "busy"
Error errOverlayTimeout();    // "tempo esgotado — o anúncio não iniciou", code "busy"

// The acknowledgement code of a failed command: the first of "invalid",
// "unavailable", "busy" or "radio_off" found in the chain, outermost first;
// "unavailable" for any other error.
std::string remoteCode(const Error& err);
// {"ok": false, "code": remoteCode, "error": the text}.
nlohmann::json remoteFail(const Error& err);
// The message's "source" trimmed and upper-cased when it is one of the
// remote overlay sources, else "REMOTE".
std::string remoteSource(const nlohmann::json& msg);

// One "remoteAck": the request id falls back to the command id; the
// result's keys go over the defaults; a "failed" stage always reads ok
// false with a code. `atMs` is the Unix time in milliseconds.
nlohmann::json remoteAck(std::string_view commandId, std::string_view requestId, std::string_view stage,
                         const nlohmann::json& result, int64_t atMs);

}  // namespace radio
