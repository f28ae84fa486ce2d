// Desk requests over the session, their gate and the commands this radio
// caused.

#include "serverlink/desk_requests.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "serverlink/background_tasks.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"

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

Duration orDefault(Duration d, Duration def) { return linkTuning::orDefault(d, def); }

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

namespace {

linkTime linkNow(const sessionWiring& w) { return {w.now(), w.steadyNow()}; }

}  // namespace

std::string deskRequests::nextRequestID() {
  return deskRequestIDFor(w_.uid, LocalNow().UnixMilli(), calls_->next());
}

bool deskRequests::linkDown() {
  if (link_.stats().state() != "up" || !link_.current()) return true;
  return link_.stats().stalled(linkNow(w_), orDefault(w_.tuning().pongGrace, kPongGrace));
}

bool deskRequests::Ready() { return !linkDown() && w_.desk && w_.desk->DeskRequests(); }

std::string deskRequests::Block() {
  if (linkDown()) return "bloq.pc.semwss";
  if (w_.desk && w_.desk->DeskRequests()) return "";
  // Give the panel message of a new connection a moment to arrive.
  if (!uiSeen_ && link_.stats().age(linkNow(w_)) < orDefault(w_.tuning().deskUIWait, kDeskUIWait)) {
    return "bloq.pc.semwss";
  }
  return "bloq.pc.semservico";
}

deskReply deskRequests::Request(const Context& ctx, std::string_view op, const std::optional<nlohmann::json>& data) {
  if (!deskAllowedOp(op)) return early("invalid", "operação desconhecida");
  auto c = link_.current();
  if (!c || linkDown()) return early("sem_conexao", kNoLink);
  if (link_.stats().suspect(linkNow(w_), orDefault(w_.tuning().suspectGrace, kSuspectGrace))) {
    w_.trace.Event("wss.deskRequest.suspect", {{"op", op}});
    return early("sem_conexao", kNoLink);
  }
  if (!w_.desk || !w_.desk->DeskRequests()) return early("sem_servico", "Ações indisponíveis no momento.");

  const std::string id = nextRequestID();
  auto waiting = calls_->add(id);
  const auto until = Context::Clock::now() + orDefault(w_.tuning().deskTimeout, kDeskWait);

  nlohmann::json payload = nlohmann::json::object();
  if (data && data->is_object()) {
    for (auto& [k, v] : data->items()) {
      if (!deskStrippedKey(k)) payload[k] = v;
    }
  }
  nlohmann::json m{{"type", "deskRequest"}, {"requestId", id}, {"op", op}, {"data", std::move(payload)}};

  // The send may wait behind another write; the caller's bound covers it.
  auto calls = calls_;
  auto sendFailed = std::make_shared<std::atomic<bool>>(false);
  tasks_.spawn([this, c, m = std::move(m), id, op = std::string(op), calls, sendFailed] {
    if (auto r = link_.send(c, m); !r) {
      // Wakes the caller at once; it answers as for any lost link.
      sendFailed->store(true);
      deskReply failed;
      failed.RequestID = id;
      calls->deliver(std::move(failed));
      return;
    }
    w_.trace.Event("wss.deskRequest", {{"requestId", id}, {"op", op}});
  });

  auto reply = waiting->wait(ctx, until);
  if (!reply || sendFailed->load()) {
    calls_->drop(id);
    return early("sem_conexao", kNoLink);
  }
  w_.trace.Event("wss.deskResponse", {{"requestId", reply->RequestID},
                                   {"op", op},
                                   {"ok", reply->OK},
                                   {"code", reply->Code},
                                   {"commandId", reply->CommandID}});
  if (reply->OK && !reply->CommandID.empty()) reply->PlayFailed = own_.asked(reply->CommandID, w_.steadyNow());
  return std::move(*reply);
}

void deskRequests::failAll() {
  deskReply tmpl = early("sem_conexao", kNoLink);
  calls_->failAll(tmpl);
}

void deskRequests::linkChanged() {
  uiSeen_ = false;
  if (w_.desk) w_.desk->ClearDeskRequests();
}

void deskRequests::panelMessage(const Context& ctx, std::string_view message) {
  if (w_.desk) w_.desk->Apply(ctx, message);
  uiSeen_ = true;
}

void deskRequests::handleResponse(std::string_view message) {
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
  if (!calls_->deliver(std::move(r))) w_.trace.Event("wss.deskResponse.late", {{"requestId", id}});
}

void deskRequests::handleChanged(std::string_view message) {
  auto parsed = json::Parse(message);
  if (!parsed || !parsed->is_object()) return;
  if (onChanged_) onChanged_(*parsed);
}

void deskRequests::ended(const std::string& commandId, const nlohmann::json& ack) {
  std::string code;
  auto stage = ack.find("stage");
  auto c = ack.find("code");
  if (stage != ack.end() && *stage == "failed" && c != ack.end() && c->is_string()) code = c->get<std::string>();
  if (own_.ended(commandId, code, w_.steadyNow()) && onFailed_) {
    onFailed_(nlohmann::json{{"commandId", commandId}, {"code", code}});
  }
}

}  // namespace radio
