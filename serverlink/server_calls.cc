// Speech synthesis and call rewriting over the session: each call waits on
// a one-slot queue entered under its request id before the send, and takes
// it out again on every way out, so a late reply finds nobody and is
// dropped.

#include "serverlink/server_calls.h"

#include <chrono>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "internal/base/json.h"
#include "internal/base/unicode.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

constexpr Duration kSynthWait = 50s;
constexpr Duration kRewriteWait = 15s;

template <class T>
Result<> readInto(const nlohmann::json& msg, std::string_view key, T& out) {
  return json::Field(msg, key, out);
}

template <class Table>
void dropEntry(std::mutex& mu, Table& table, const std::string& id) {
  std::lock_guard lock(mu);
  table.erase(id);
}

template <class Table, class Result>
void deliverTo(std::mutex& mu, Table& table, const std::string& id, Result r) {
  typename Table::mapped_type waiter;
  {
    std::lock_guard lock(mu);
    auto it = table.find(id);
    if (it == table.end()) return;
    waiter = std::move(it->second);
    table.erase(it);
  }
  waiter->put(std::move(r));
}

template <class Table>
Table takeAll(std::mutex& mu, Table& table) {
  std::lock_guard lock(mu);
  Table taken;
  taken.swap(table);
  return taken;
}

// Enters a waiter under a fresh request id, sends what `sendFor` builds for
// that id and waits up to `limit`. The entry leaves the table on every way
// out (a delivered reply has taken it already). Answers the send's failure,
// or the reply, none when nothing came in time.
template <class Table, class SendFor>
auto ask(std::mutex& mu, Table& table, const Context& ctx, Duration limit, SendFor&& sendFor)
    -> Result<std::optional<typename Table::mapped_type::element_type::value_type>> {
  using Waiter = typename Table::mapped_type::element_type;
  const std::string id = requestID();
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mu);
    table[id] = waiter;
  }
  if (auto r = sendFor(id); !r) {
    dropEntry(mu, table, id);
    return Fail(r.error());
  }
  auto reply = waiter->wait(ctx, Context::Clock::now() + limit);
  if (!reply) dropEntry(mu, table, id);
  return reply;
}

}  // namespace

std::string requestID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The ids only need to be unique among the calls waiting at once.
    static std::atomic<uint64_t> seq{0};
    return fmt::format("{:016x}{:016x}", static_cast<uint64_t>(LocalNow().UnixMilli()), ++seq);
  }
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

synthResult parseSynthCallReply(std::string_view raw) {
  auto parsed = json::Parse(raw);
  if (!parsed) return synthResult{.err = parsed.error()};
  if (!parsed->is_object()) return synthResult{.err = Error("synth reply is not a JSON object")};
  synthResult r;
  std::string type, errText;
  for (auto res : {readInto(*parsed, "type", type), readInto(*parsed, "requestId", r.RequestID),
                   readInto(*parsed, "url", r.URL), readInto(*parsed, "checksum", r.Checksum),
                   readInto(*parsed, "error", errText)}) {
    // The id read before the bad member still names the waiting caller,
    // who hears of the failure now instead of at the time limit.
    if (!res) return synthResult{.RequestID = std::move(r.RequestID), .err = res.error()};
  }
  if (type == "synthCallError") {
    r.err = Error(errText.empty() ? "falha a gerar voz" : errText);
  } else if (r.URL.empty()) {
    r.err = Error("WSS sem url de voz");
  }
  return r;
}

rewriteResult parseRewriteCallReply(std::string_view raw) {
  auto parsed = json::Parse(raw);
  if (!parsed) return rewriteResult{.err = parsed.error()};
  if (!parsed->is_object()) return rewriteResult{.err = Error("rewrite reply is not a JSON object")};
  rewriteResult r;
  std::string text, speech;
  for (auto res : {readInto(*parsed, "requestId", r.RequestID), readInto(*parsed, "ok", r.OK),
                   readInto(*parsed, "blocked", r.Blocked), readInto(*parsed, "speech", speech),
                   readInto(*parsed, "text", text)}) {
    if (!res) return rewriteResult{.RequestID = std::move(r.RequestID), .err = res.error()};
  }
  r.Text = std::string(TrimSpace(text));
  r.Speech = std::string(TrimSpace(speech));
  if (!r.Blocked) {
    // The server's refusal sometimes comes only as words, not as the flag.
    const std::string joined = UpperSimple(TrimSpace(r.Speech + " " + r.Text));
    if (joined.starts_with("BLOQUEADO")) {
      r.Blocked = true;
      r.OK = false;
      r.Text.clear();
      r.Speech.clear();
    }
  }
  if (r.Text.empty()) r.Text = r.Speech;
  if (r.Speech.empty()) r.Speech = r.Text;
  return r;
}

// ---- the session's side ----

Result<synthAudio> serverCalls::Synth(const Context& ctx, std::string_view speech, std::string_view voiceId,
                                      std::string_view modelId) {
  auto c = link_.current();
  if (!c) return Fail("sem ligação WSS para gerar voz");
  const Duration limit = linkTuning::orDefault(w_.tuning().synthTimeout, kSynthWait);
  auto reply = ask(mu_, synth_, ctx, limit, [&](const std::string& id) {
    auto m = link_.envelope("synthCall");
    m["requestId"] = id;
    m["speech"] = speech;
    m["voiceId"] = voiceId;
    m["modelId"] = modelId;
    return link_.send(c, m);
  });
  if (!reply) return Fail(reply.error());
  if (!*reply) {
    if (ctx.Done()) return Fail(ctx.Err());
    return Fail("timeout a gerar voz no WSS");
  }
  auto& got = **reply;
  if (got.err) return Fail(*got.err);
  return synthAudio{std::move(got.URL), std::move(got.Checksum)};
}

rewriteAnswer serverCalls::Rewrite(const Context& ctx, std::string_view kind, std::string_view draft,
                                   const std::optional<callValues>& values) {
  const std::string typed(TrimSpace(draft));
  const rewriteAnswer fallback{typed, typed, false, false};
  if (typed.empty()) return fallback;
  auto c = link_.current();
  if (!c) return fallback;
  const Duration limit = linkTuning::orDefault(w_.tuning().rewriteTimeout, kRewriteWait);
  auto asked = ask(mu_, rewrite_, ctx, limit, [&](const std::string& id) {
    auto m = link_.envelope("rewriteCall");
    m["requestId"] = id;
    m["kind"] = kind;
    m["draft"] = typed;
    if (values) m["values"] = *values;
    return link_.send(c, m);
  });
  if (!asked || !*asked) return fallback;
  auto& reply = **asked;
  if (reply.Blocked) return rewriteAnswer{"", "", false, true};
  if (reply.err || !reply.OK) return fallback;
  std::string speech(TrimSpace(reply.Speech));
  std::string text(TrimSpace(reply.Text));
  if (speech.empty()) speech = text;
  if (text.empty()) text = speech;
  if (text.empty()) return fallback;
  return rewriteAnswer{std::move(text), std::move(speech), true, false};
}

void serverCalls::deliverSynth(const std::string& id, synthResult r) { deliverTo(mu_, synth_, id, std::move(r)); }

void serverCalls::deliverRewrite(const std::string& id, rewriteResult r) {
  deliverTo(mu_, rewrite_, id, std::move(r));
}

void serverCalls::failAll(const Error& err) {
  for (auto& [id, waiter] : takeAll(mu_, synth_)) waiter->put(synthResult{.RequestID = id, .err = err});
  for (auto& [id, waiter] : takeAll(mu_, rewrite_)) waiter->put(rewriteResult{.RequestID = id, .err = err});
}

void serverCalls::handleSynthReply(std::string_view message) {
  synthResult r = parseSynthCallReply(message);
  w_.trace.Event("wss.synthCall", {{"requestId", r.RequestID}, {"error", r.err ? r.err->Text() : ""}});
  const std::string id = r.RequestID;
  deliverSynth(id, std::move(r));
}

void serverCalls::handleRewriteReply(std::string_view message) {
  rewriteResult r = parseRewriteCallReply(message);
  w_.trace.Event("wss.rewriteCall", {{"requestId", r.RequestID}, {"ok", r.OK}});
  const std::string id = r.RequestID;
  deliverRewrite(id, std::move(r));
}

}  // namespace radio
