// The network test as a whole: every target probed at once, then the
// verdict that tells support whose side a fault is on.

#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "internal/base/unicode.h"
#include "shell/net_probe.h"

namespace radio {

namespace {

constexpr auto kTargetBudget = std::chrono::seconds(4);

std::string stageLabel(const std::string& stage) {
  static const std::map<std::string, std::string> labels = {
      {"dns", "DNS"}, {"url", "endereço"}, {"tcp", "TCP"}, {"tls", "TLS"}, {"http", "HTTP"}};
  auto it = labels.find(stage);
  return it == labels.end() ? stage : it->second;
}

std::string utcNowRFC3339() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string parentDomain(std::string_view host) {
  std::string h = LowerSimple(TrimSpace(host));
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = h.find('.', start);
    labels.push_back(h.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return std::string(host);
  static const std::set<std::string> secondLevel = {"co", "net", "org", "ind", "mil", "edu", "gov", "art", "com"};
  size_t keep = 2;
  if (labels.size() > 2 && labels.back().size() == 2 && secondLevel.contains(labels[labels.size() - 2])) keep = 3;
  std::string out;
  for (size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (!out.empty()) out += '.';
    out += labels[i];
  }
  return out;
}

std::string joinSorted(const std::set<std::string>& set) {
  std::string out;
  for (const auto& s : set) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

std::string netVerdict(const std::vector<netProbeResult>& results, const nlohmann::json& link) {
  const netProbeResult* control = nullptr;
  std::vector<const netProbeResult*> own;
  for (const auto& r : results) {
    if (r.Name == "Controle") control = &r;
    else own.push_back(&r);
  }
  if (own.empty()) return "sem destinos para testar";

  std::map<std::string, int> byStage;
  std::set<std::string> domains;
  std::vector<const netProbeResult*> failed;
  for (const auto* r : own) {
    if (r->OK) continue;
    byStage[r->Stage]++;
    domains.insert(parentDomain(r->Host));
    failed.push_back(r);
  }
  size_t k = failed.size();

  if (control != nullptr && !control->OK) {
    if (k == own.size()) {
      return "sem rede: o controle externo também falhou — link, DHCP ou portal da loja, não os nossos hosts";
    }
    return "resultado não conclusivo: o controle externo falhou, então não dá para acusar bloqueio da loja";
  }
  if (k == 0) {
    auto c = link.is_object() ? link.find("connected") : link.end();
    if (link.is_object() && c != link.end() && c->is_boolean() && c->get<bool>()) {
      return "rede ok: os servidores respondem e o WSS está conectado";
    }
    return "rede ok nos destinos e o WSS está desconectado — não é bloqueio da loja, escalar para nós";
  }
  if (k == 1) {
    return "bloqueio isolado em " + failed[0]->Name + " (" + stageLabel(failed[0]->Stage) + ") — liberar esse host";
  }
  auto all = [&](const char* stage) { return byStage.size() == 1 && byStage.begin()->first == stage; };
  if (all("dns")) {
    return "DNS da loja não resolve os nossos hosts (" + joinSorted(domains) + ") — pedir liberação do filtro DNS";
  }
  if (all("tcp")) return "TCP 443 bloqueado para os nossos hosts — liberar egress/firewall da loja";
  if (all("tls")) {
    return "a conexão abre mas o TLS falha — suspeitar de proxy/inspeção TLS na loja ou relógio do PC errado";
  }
  if (all("http")) return "os hosts respondem mas recusam a requisição — proxy ou bloqueio por URL na loja";
  return "falha parcial (" + joinSorted(domains) + ") — ver as linhas com erro";
}

nlohmann::json runNetworkTest(const std::vector<netTarget>& targets, const std::function<nlohmann::json()>& link,
                              const netProbeEnv& env) {
  auto start = std::chrono::steady_clock::now();
  std::string at = utcNowRFC3339();
  std::vector<netProbeResult> results(targets.size());
  {
    std::vector<std::jthread> probes;
    probes.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      probes.emplace_back([&, i] {
        auto [ctx, cancel] = WithTimeout(Context::Background(), kTargetBudget);
        const netTarget& t = targets[i];
        netProbeResult r = probeNetEndpoint(ctx, t.Name, t.URL, t.Accept, t.JudgeHTTP, env);
        r.Note = t.Note;
        results[i] = std::move(r);
        cancel();
      });
    }
  }
  nlohmann::json report = link ? link() : nlohmann::json(nullptr);
  if (report.is_null()) report = nlohmann::json::object();
  int64_t took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

  nlohmann::json endpoints = nlohmann::json::array();
  for (const auto& r : results) endpoints.push_back(toJSON(r));
  nlohmann::json out;
  out["at"] = at;
  out["tookMs"] = took;
  out["endpoints"] = std::move(endpoints);
  out["wss"] = report;
  out["network"] = netEnvironment();
  out["verdict"] = netVerdict(results, report);
  return out;
}

}  // namespace radio
