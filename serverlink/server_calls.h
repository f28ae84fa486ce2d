#pragma once

// Speech synthesis and call rewriting asked of the server over the session:
// the request ids, the replies as the dispatcher hands them on, and the
// waiters the session keeps per request id.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "serverlink/reply_slot.h"

namespace radio {

class linkConnection;
struct sessionWiring;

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

// The session's server calls: each waits on a one-slot queue entered under
// its request id before the send and taken out again on every way out, so
// a late reply finds nobody and is dropped.
//
// Threads: Synth and Rewrite from the announcer's and the page's tasks,
// each blocking up to its wait; the reply handlers from the reader; failAll
// from the session loop when the connection goes. `mu_` guards both waiter
// tables; no send and no waiter's wake-up runs under it. It borrows the
// session's wiring and connection, which outlive it.
class serverCalls {
public:
  serverCalls(sessionWiring& wiring, linkConnection& link) : w_(wiring), link_(link) {}
  serverCalls(const serverCalls&) = delete;
  serverCalls& operator=(const serverCalls&) = delete;

  // Asks the server to speak `speech`; blocks until the reply, 50 s, the
  // end of ctx or the link dropping ("WSS desligado").
  Result<synthAudio> Synth(const Context& ctx, std::string_view speech, std::string_view voiceId,
                           std::string_view modelId);
  // Asks the server to tidy a typed call; blocks up to 15 s. Any failure
  // gives the trimmed draft back with ok false.
  rewriteAnswer Rewrite(const Context& ctx, std::string_view kind, std::string_view draft,
                        const std::optional<callValues>& values);
  // A "synthCallReady"/"synthCallError" and a "rewriteCallResult" message.
  void handleSynthReply(std::string_view message);
  void handleRewriteReply(std::string_view message);
  // Answers every waiting call with `err`, the synthesis ones first.
  void failAll(const Error& err);

private:
  friend struct RadioSyncTestPeer;
  void deliverSynth(const std::string& id, synthResult r);
  void deliverRewrite(const std::string& id, rewriteResult r);

  sessionWiring& w_;
  linkConnection& link_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<synthWaiter>> synth_;      // mu_
  std::map<std::string, std::shared_ptr<rewriteWaiter>> rewrite_;  // mu_
};

}  // namespace radio
