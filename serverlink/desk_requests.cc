// Desk requests over the session, their gate and the commands this radio
// caused.

#include "serverlink/desk_requests.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "serverlink/radio_sync.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

constexpr Duration kDeskWait = 10s;
constexpr Duration kSuspectGrace = 5s;
constexpr Duration kPongGrace = 15s;
constexpr Duration kDeskUIWait = 5s;
constexpr Duration kOwnKeep = 300s;

const char* const kNoLink = "Sem conexão com o servidor. Tente de novo.";

deskReply early(std::string code, std::string error) {
  deskReply r;
  r.Code = std::move(code);
  r.Error = std::move(error);
  return r;
}

Duration orDefault(Duration d, Duration def) { return d > Duration(0) ? d : def; }

}  // namespace

nlohmann::json deskReply::view() const {
  nlohmann::json m{{"ok", OK}, {"code", Code}, {"error", Error}, {"commandId", CommandID}};
  if (Data) m["data"] = *Data;
  if (RetryAfterMs > 0) m["retryAfterMs"] = RetryAfterMs;
  if (!PlayFailed.empty()) m["playFailed"] = PlayFailed;
  return m;
}

bool deskAllowedOp(std::string_view op) {
  static const std::set<std::string, std::less<>> ops = [] {
    std::set<std::string, std::less<>> s{"alerta.play", "chamada.create", "radio.set", "command.status"};
    for (const char* family : {"oferta", "aviso"}) {
      for (const char* action :
           {"list", "quote", "create", "edit", "publish", "setActive", "delete", "activateToday", "playNow"}) {
        s.insert(fmt::format("{}.{}", family, action));
      }
    }
    return s;
  }();
  return ops.contains(op);
}

bool deskStrippedKey(std::string_view key) {
  static const std::set<std::string, std::less<>> keys{"uid",       "uuid",  "hardwareUUID", "storeId",
                                                       "networkId", "actor", "url"};
  return keys.contains(key) || key.ends_with("Url") || key.ends_with("URL");
}

std::string deskRequestIDFor(std::string_view uid, int64_t unixMs, uint64_t n) {
  return fmt::format("{}-{}-{}", uid, unixMs, n);
}

// ---- deskCallTable ----

std::shared_ptr<deskCallTable::slot> deskCallTable::add(const std::string& id) {
  auto s = std::make_shared<slot>();
  std::lock_guard lock(mu_);
  pending_[id] = s;
  return s;
}

void deskCallTable::drop(const std::string& id) {
  std::lock_guard lock(mu_);
  pending_.erase(id);
}

bool deskCallTable::deliver(deskReply reply) {
  std::shared_ptr<slot> s;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(reply.RequestID);
    if (it == pending_.end()) return false;
    s = std::move(it->second);
    pending_.erase(it);
  }
  s->put(std::move(reply));
  return true;
}

void deskCallTable::failAll(const deskReply& tmpl) {
  std::map<std::string, std::shared_ptr<slot>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(pending_);
  }
  for (auto& [id, s] : taken) {
    deskReply r = tmpl;
    r.RequestID = id;
    s->put(std::move(r));
  }
}

// ---- deskOwnTable ----

void deskOwnTable::pruneLocked(monoTime now) {
  std::erase_if(mine_, [&](const auto& e) { return now - e.second > kOwnKeep; });
  std::erase_if(failed_, [&](const auto& e) { return now - e.second.at > kOwnKeep; });
}

std::string deskOwnTable::asked(const std::string& commandId, monoTime now) {
  std::lock_guard lock(mu_);
  pruneLocked(now);
  if (auto it = failed_.find(commandId); it != failed_.end()) {
    std::string code = std::move(it->second.code);
    failed_.erase(it);
    return code;
  }
  mine_[commandId] = now;
  return "";
}

bool deskOwnTable::ended(const std::string& commandId, const std::string& code, monoTime now) {
  std::lock_guard lock(mu_);
  pruneLocked(now);
  const bool wasMine = mine_.erase(commandId) > 0;
  if (code.empty()) return false;
  if (wasMine) return true;
  // The answer naming it may still come: it carries the failure then.
  failed_[commandId] = failure{code, now};
  return false;
}

// ---- deskBlockState ----

std::pair<std::string, Time> deskBlockState::update(const std::string& reason, Time now) {
  std::lock_guard lock(mu_);
  if (reason != reason_ || since_.IsZero()) {
    reason_ = reason;
    since_ = now;
  }
  return {reason_, since_};
}

// ---- the session's side ----

std::string RadioSync::deskRequestID() {
  return deskRequestIDFor(uid, LocalNow().UnixMilli(), deskCalls->next());
}

bool RadioSync::linkDown() {
  if (stats.state() != "up" || !currentConn()) return true;
  return stats.stalled(linkNow(), orDefault(pongGrace, kPongGrace));
}

bool RadioSync::DeskReady() { return !linkDown() && desk && desk->DeskRequests(); }

std::string RadioSync::DeskBlock() {
  if (linkDown()) return "bloq.pc.semwss";
  if (desk && desk->DeskRequests()) return "";
  // Give the panel message of a new connection a moment to arrive.
  if (!deskUISeen && stats.age(linkNow()) < orDefault(deskUIWait, kDeskUIWait)) return "bloq.pc.semwss";
  return "bloq.pc.semservico";
}

void RadioSync::SetOnDeskChanged(std::function<void(const nlohmann::json&)> fn) { onDeskChanged = std::move(fn); }
void RadioSync::SetOnDeskFailed(std::function<void(const nlohmann::json&)> fn) { onDeskFailed = std::move(fn); }

deskReply RadioSync::DeskRequest(const Context& ctx, std::string_view op, const std::optional<nlohmann::json>& data) {
  if (!deskAllowedOp(op)) return early("invalid", "operação desconhecida");
  auto c = currentConn();
  if (!c || linkDown()) return early("sem_conexao", kNoLink);
  if (stats.suspect(linkNow(), orDefault(suspectGrace, kSuspectGrace))) {
    trace.Event("wss.deskRequest.suspect", {{"op", op}});
    return early("sem_conexao", kNoLink);
  }
  if (!desk || !desk->DeskRequests()) return early("sem_servico", "Ações indisponíveis no momento.");

  const std::string id = deskRequestID();
  auto waiting = deskCalls->add(id);
  const auto until = Context::Clock::now() + orDefault(deskTimeout, kDeskWait);

  nlohmann::json payload = nlohmann::json::object();
  if (data && data->is_object()) {
    for (auto& [k, v] : data->items()) {
      if (!deskStrippedKey(k)) payload[k] = v;
    }
  }
  nlohmann::json m{{"type", "deskRequest"}, {"requestId", id}, {"op", op}, {"data", std::move(payload)}};

  // The send may wait behind another write; the caller's bound covers it.
  auto calls = deskCalls;
  auto sendFailed = std::make_shared<std::atomic<bool>>(false);
  tasks.spawn([this, c, m = std::move(m), id, op = std::string(op), calls, sendFailed] {
    if (auto r = send(c, m); !r) {
      // Wakes the caller at once; it answers as for any lost link.
      sendFailed->store(true);
      deskReply failed;
      failed.RequestID = id;
      calls->deliver(std::move(failed));
      return;
    }
    trace.Event("wss.deskRequest", {{"requestId", id}, {"op", op}});
  });

  auto reply = waiting->wait(ctx, until);
  if (!reply || sendFailed->load()) {
    deskCalls->drop(id);
    return early("sem_conexao", kNoLink);
  }
  trace.Event("wss.deskResponse", {{"requestId", reply->RequestID},
                                   {"op", op},
                                   {"ok", reply->OK},
                                   {"code", reply->Code},
                                   {"commandId", reply->CommandID}});
  if (reply->OK && !reply->CommandID.empty()) reply->PlayFailed = deskOwn->asked(reply->CommandID, steadyNow());
  return std::move(*reply);
}

void RadioSync::failDeskCalls() {
  deskReply tmpl = early("sem_conexao", kNoLink);
  deskCalls->failAll(tmpl);
}

void RadioSync::handleDeskResponse(std::string_view message) {
  auto parsed = json::Parse(message);
  if (!parsed || !parsed->is_object()) return;
  deskReply r;
  for (auto res : {json::Field(*parsed, "requestId", r.RequestID), json::Field(*parsed, "ok", r.OK),
                   json::Field(*parsed, "code", r.Code), json::Field(*parsed, "error", r.Error),
                   json::Field(*parsed, "commandId", r.CommandID),
                   json::Field(*parsed, "retryAfterMs", r.RetryAfterMs)}) {
    if (!res) return;
  }
  if (const auto* d = json::Member(*parsed, "data")) r.Data = *d;
  if (r.RequestID.empty()) return;
  const std::string id = r.RequestID;
  if (!deskCalls->deliver(std::move(r))) trace.Event("wss.deskResponse.late", {{"requestId", id}});
}

void RadioSync::handleDeskChanged(std::string_view message) {
  auto parsed = json::Parse(message);
  if (!parsed || !parsed->is_object()) return;
  if (onDeskChanged) onDeskChanged(*parsed);
}

void RadioSync::deskEnded(const std::string& commandId, const nlohmann::json& ack) {
  std::string code;
  auto stage = ack.find("stage");
  auto c = ack.find("code");
  if (stage != ack.end() && *stage == "failed" && c != ack.end() && c->is_string()) code = c->get<std::string>();
  if (deskOwn->ended(commandId, code, steadyNow()) && onDeskFailed) {
    onDeskFailed(nlohmann::json{{"commandId", commandId}, {"code", code}});
  }
}

}  // namespace radio
