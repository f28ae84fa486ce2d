// Remote commands: each is acknowledged on the connection it came on,
// executed by the hook the program installs, and finally acknowledged on
// whichever connection is live by then, followed by a player status.

#include "serverlink/remote.h"

#include <set>

#include "internal/base/json.h"
#include "internal/base/unicode.h"
#include "playback/player.h"
#include "serverlink/desk_requests.h"
#include "serverlink/background_tasks.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"

namespace radio {

Error codedErr(ErrorCode code, const Error& err) { return err.WithCode(code); }

Error errRadioOff() { return Error("ligue a rádio", radio::ErrorCode::RadioOff); }
Error errAnnouncementBusy() { return Error("já há um anúncio no ar", radio::ErrorCode::Busy); }
Error errOverlayTimeout() { return Error("tempo esgotado — o anúncio não iniciou", radio::ErrorCode::Busy); }

std::string remoteCode(const Error& err) {
  // Other codes in the chain (a context's "canceled", a file's "io") are
  // not the server's business: they read as "unavailable".
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    const ErrorCode code = e->Code();
    if (code == ErrorCode::Invalid || code == ErrorCode::Unavailable || code == ErrorCode::Busy ||
        code == ErrorCode::RadioOff) {
      return std::string(ErrorCodeName(code));
    }
  }
  return "unavailable";
}

nlohmann::json remoteFail(const Error& err) {
  return nlohmann::json{{"ok", false}, {"code", remoteCode(err)}, {"error", err.Text()}};
}

std::string remoteSource(const nlohmann::json& msg) {
  static const std::set<std::string, std::less<>> sources{"OFERTA", "AVISO", "ALERTA", "CHAMADA", "REMOTE"};
  if (!msg.is_object()) return "REMOTE";
  auto it = msg.find("source");
  if (it == msg.end() || !it->is_string()) return "REMOTE";
  std::string word = UpperSimple(TrimSpace(it->get<std::string>()));
  return sources.contains(word) ? word : "REMOTE";
}

nlohmann::json remoteAck(std::string_view commandId, std::string_view requestId, std::string_view stage,
                         const nlohmann::json& result, int64_t atMs) {
  nlohmann::json m{
      {"type", "remoteAck"},
      {"requestId", requestId.empty() ? commandId : requestId},
      {"ok", stage != "failed"},
      {"at", atMs},
  };
  if (!commandId.empty()) m["commandId"] = commandId;
  if (!stage.empty()) m["stage"] = stage;
  if (result.is_object()) {
    for (auto& [k, v] : result.items()) m[k] = v;
  }
  if (stage == "failed") {
    m["ok"] = false;
    auto code = m.find("code");
    if (code == m.end() || !code->is_string() || code->get<std::string>().empty()) m["code"] = "unavailable";
  }
  return m;
}

// ---- the session's side ----

namespace {

std::string stringMember(const nlohmann::json& msg, std::string_view key) {
  auto it = msg.find(std::string(key));
  if (it == msg.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

void remoteCommands::handle(const std::shared_ptr<wsConn>& c, std::string_view message, std::string_view type) {
  auto parsed = json::Parse(message);
  if (!parsed || !parsed->is_object()) {
    const std::string why = parsed ? "remote command is not a JSON object" : parsed.error().Text();
    (void)link_.send(c, remoteAck("", "", "failed", {{"code", "invalid"}, {"error", why}}, w_.now().UnixMilli()));
    return;
  }
  const std::string requestId = stringMember(*parsed, "requestId");
  const std::string commandId(TrimSpace(stringMember(*parsed, "commandId")));
  if (type == "remoteStatus") {
    run(c, *parsed, commandId, requestId, "");
    return;
  }
  if (commandId.empty()) {
    (void)link_.send(c, remoteAck("", requestId, "failed", {{"code", "invalid"}, {"error", "sem commandId"}},
                            w_.now().UnixMilli()));
    return;
  }
  if (type == "remotePlay") {
    // Playing takes as long as the announcement: the reader must go on.
    tasks_.spawn([this, c, msg = std::move(*parsed), commandId, requestId] {
      run(c, msg, commandId, requestId, "accepted");
    });
    return;
  }
  run(c, *parsed, commandId, requestId, "accepted");
}

void remoteCommands::run(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg, const std::string& commandId,
                          const std::string& requestId, std::string_view stage) {
  if (!stage.empty()) (void)link_.send(c, remoteAck(commandId, requestId, stage, nullptr, w_.now().UnixMilli()));
  nlohmann::json result = w_.remoteFn ? w_.remoteFn(msg)
                                   : nlohmann::json{{"ok", false}, {"code", "unavailable"}, {"error", "remoto desligado"}};
  std::string final;
  if (!stage.empty()) {
    auto ok = result.is_object() ? result.find("ok") : result.end();
    final = ok != result.end() && ok->is_boolean() && ok->get<bool>() ? "played" : "failed";
  }
  // The session may have reconnected while the command ran.
  std::shared_ptr<wsConn> target = link_.current();
  const nlohmann::json ack = remoteAck(commandId, requestId, final, result, w_.now().UnixMilli());
  if (!final.empty()) desk_.ended(commandId, ack);
  if (!target) target = c;
  (void)link_.send(target, ack);
  sendPlayerStatus(target);
}

void remoteCommands::NotifyPlayerStatus() {
  statusDirty_ = true;
  bool idle = false;
  if (!statusSending_.compare_exchange_strong(idle, true)) return;
  tasks_.spawn([this] { statusLoop(); });
}

void remoteCommands::statusLoop() {
  while (true) {
    if (statusDirty_.exchange(false)) {
      sendPlayerStatus(link_.current());
      continue;
    }
    statusSending_ = false;
    // A notice between the exchange and the line above found a sender
    // still running and left it to this one.
    if (!statusDirty_) return;
    bool idle = false;
    if (!statusSending_.compare_exchange_strong(idle, true)) return;
  }
}

void remoteCommands::sendPlayerStatus(const std::shared_ptr<wsConn>& c) {
  if (!c) return;
  nlohmann::json m = w_.statusFn ? w_.statusFn() : nlohmann::json::object();
  if (!m.is_object()) m = nlohmann::json::object();
  if (w_.player) {
    m["muted"] = w_.player->Muted();
    m["volume"] = static_cast<int64_t>(w_.player->Master() * 100);
    m["playing"] = w_.player->IsPlaying();
    m["wanted"] = w_.player->Wanted();
    auto [kind, title] = w_.player->NowPlaying();
    m["nowKind"] = kind;
    m["nowTitle"] = title;
  }
  if (w_.desk) {
    nlohmann::json keys = w_.desk->StatusKeys();
    if (keys.is_object()) {
      for (auto& [k, v] : keys.items()) m[k] = v;
    }
  }
  m["type"] = "playerStatus";
  m["hardwareUUID"] = w_.uid;
  m["uuid"] = w_.uid;
  (void)link_.send(c, m);
}

}  // namespace radio
