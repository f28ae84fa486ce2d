#pragma once

// Speech synthesis and call rewriting asked of the server over the session:
// the request ids, the replies as the dispatcher hands them on, and the
// waiters the session keeps per request id.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "serverlink/reply_slot.h"

namespace radio {

// The answer to one "synthCall"; err holds the server's or the parse error.
struct synthResult {
  std::string URL;
  std::string Checksum;
  std::string RequestID;
  std::optional<Error> err;
};

// The answer to one "rewriteCall".
struct rewriteResult {
  std::string Text;
  std::string Speech;
  std::string RequestID;
  bool OK = false;
  bool Blocked = false;
  std::optional<Error> err;
};

// What SynthCall gives its caller.
struct synthAudio {
  std::string URL;
  std::string Checksum;
};

// What RewriteCall gives its caller: the tidied call, or the typed draft
// twice with ok false (fallback), or two empty texts with blocked true.
struct rewriteAnswer {
  std::string Text;
  std::string Speech;
  bool OK = false;
  bool Blocked = false;
  bool operator==(const rewriteAnswer&) const = default;
};

// The optional form values of a rewrite request.
using callValues = std::map<std::string, std::string>;

struct synthWaiter : replySlot<synthResult> {};
struct rewriteWaiter : replySlot<rewriteResult> {};

// 16 random bytes as 32 lower-case hexadecimal characters.
std::string requestID();

// A "synthCallReady" or "synthCallError" message as its waiter receives it.
synthResult parseSynthCallReply(std::string_view raw);
// A "rewriteCallResult" message; a reply whose words begin with BLOQUEADO
// counts as blocked.
rewriteResult parseRewriteCallReply(std::string_view raw);

}  // namespace radio
