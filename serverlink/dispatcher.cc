// The reader's handling of every inbound message: the server contact that
// anchors the trusted clock, the registration answer, acknowledgements of
// reported batches, data pushes, and hand-over of everything else to its
// owner.

#include <cmath>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "playback/programhub.h"
#include "serverlink/radio_sync.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

const nlohmann::json* exact(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

struct registration {
  int64_t playerId = 0;
  int64_t storeId = 0;
  std::string storeName;
  bool relayCached = false;
};

Result<registration> decodeRegistration(const nlohmann::json& msg) {
  registration r;
  for (auto res : {json::Field(msg, "playerId", r.playerId), json::Field(msg, "storeId", r.storeId),
                   json::Field(msg, "storeName", r.storeName), json::Field(msg, "relayCached", r.relayCached)}) {
    if (!res) return Fail(res.error());
  }
  return r;
}

// A malformed message is dropped with a line naming what was wrong; the
// text repeats exactly for the same fault, so the process log counts
// repeats instead of writing each.
void malformed(std::string_view what, const Error& e) {
  LogPlain(fmt::format("radio sync: drop malformed {}: {}", what, e.Text()));
}

// A Unix-millisecond member: a number truncated to a whole millisecond;
// absent, not a number or out of range gives 0.
int64_t jsonMillis(const nlohmann::json* v) {
  if (v == nullptr || !v->is_number()) return 0;
  if (v->is_number_integer()) return v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
  double d = v->get<double>();
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
  return static_cast<int64_t>(d);
}

std::vector<int64_t> ackIDs(std::string_view type, const nlohmann::json& msg) {
  std::vector<int64_t> ids;
  if (auto r = json::Field(msg, "logIds", ids); !r) {
    malformed(type, r.error());
    ids.clear();
  }
  return ids;
}

}  // namespace

void RadioSync::serverContact(std::string_view type, const nlohmann::json& msg) {
  if (!wiring_.hub) return;
  const auto& clk = wiring_.hub->Clock();
  if (type == "pong") {
    clk->OnServerTime(jsonMillis(exact(msg, "timestamp")));
  } else if (type == "welcome") {
    int64_t t = jsonMillis(exact(msg, "serverTime"));
    if (t == 0) t = jsonMillis(exact(msg, "timestamp"));
    clk->OnServerTime(t);
  }
  const int64_t contact = clk->OnServerContact();
  if (!wiring_.rdb) return;
  const int64_t saved = contactSavedAt_.load();
  // At most once a minute, but at once when the trusted time went back.
  if (contact < saved || contact - saved >= 60000) {
    if (wiring_.rdb->Server().SaveLastContact(contact)) contactSavedAt_.store(contact);
  }
}

Result<> RadioSync::handleRegistered(const std::shared_ptr<wsConn>& c, std::string_view message,
                                     const nlohmann::json& msg) {
  // Counts as a registration for the reconnect loop and the flushes even
  // when its members cannot be read.
  link_.setRegistered(true);
  auto reg = decodeRegistration(msg);
  if (!reg) {
    malformed("registered", reg.error());
    return {};
  }
  const bool known = reg->playerId >= 1 && reg->storeId >= 1;
  if (!known && switch_.rejectDeviceServer()) {
    switch_.switchServer();
    return {};
  }
  switch_.serverRegistered(known && !reg->relayCached);
  if (known && !reg->relayCached) switch_.confirmServer();
  if (!known) {
    pushes_.forgetBoundCache("unknown-player");
  } else {
    pushes_.rememberIdentity(reg->storeId, reg->storeName, 0, "");
  }
  if (wiring_.trace) {
    wiring_.trace.Dump("wss-registered.json", message);
    wiring_.trace.Event("wss.registered",
                {{"playerId", reg->playerId}, {"storeId", reg->storeId}, {"storeName", reg->storeName}});
  }
  reports_.flushPlayLogs(c);
  reports_.flushDeskApp(c);
  reports_.maybeHeartbeat(c, true);
  for (std::string_view ep : {"config", "playlist", "files", "desktopBranding"}) {
    if (auto r = link_.getData(c, ep); !r) return r;
  }
  if (auto r = reports_.getAppUpdateDeskApp(c); !r) return r;
  return link_.getDeskAppUI(c);
}

Result<> RadioSync::handle(const Context& ctx, const std::shared_ptr<wsConn>& c, std::string_view message) {
  auto parsed = json::Parse(message);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Failf("mensagem não é um objecto JSON: {}", parsed->type_name());
  const nlohmann::json& msg = *parsed;
  std::string type;
  if (const auto* t = exact(msg, "type"); t != nullptr && t->is_string()) {
    type = t->get<std::string>();
  } else if (t != nullptr) {
    malformed("message", Error(fmt::format("type is {}, not text", t->type_name())));
  }

  // An "error" is the server refusing something, not a sign of life.
  if (type != "error") serverContact(type, msg);

  if (type == "welcome") return {};
  if (type == "pong" || type == "heartbeatAck" || type == "debugLogsAck") {
    wiring_.trace.Event("wss." + type, {{"raw", message}});
    return {};
  }
  if (type == "error") {
    reports_.dropLogBatch();
    if (wiring_.trace) {
      wiring_.trace.DisableSink("server rejected outbound debug_log");
      wiring_.trace.EventLocal("wss.server_error", {{"raw", message}});
    }
    return {};
  }
  if (type == "registered") return handleRegistered(c, message, msg);
  if (type == "data" || type == "dataResponse") return pushes_.handleData(ctx, c, message, msg);
  if (type == "playback_logs_ack" || type == "logAck") {
    reports_.playLogsAcked(c, ackIDs(type, msg));
    return {};
  }
  if (type == "desktopapp_logs_ack") {
    reports_.eventsAcked(ackIDs(type, msg));
    return {};
  }
  if (type == "command" || type == "refresh" || type == "updatesAvailable") {
    std::string command, requestId;
    std::vector<std::string> files;
    (void)json::Field(msg, "command", command);
    (void)json::Field(msg, "requestId", requestId);
    (void)json::Field(msg, "files", files);
    if (command == "collectLogs") {
      reports_.sendDebugLogs(c, requestId, files);
    } else if (type != "command" || command == "refresh") {
      reports_.requestCatalogRefresh(c);
    }
    return {};
  }
  if (type == "deskAppUI") {
    if (wiring_.trace) {
      wiring_.trace.Dump("wss-deskAppUI.json", message);
      wiring_.trace.Event("wss.deskAppUI", {{"bytes", message.size()}});
    }
    desk_.panelMessage(ctx, message);
    return {};
  }
  if (type == "remoteSet" || type == "remotePlay" || type == "remoteStatus") {
    remote_.handle(c, message, type);
    return {};
  }
  if (type == "deskChanged") {
    desk_.handleChanged(message);
    return {};
  }
  if (type == "deskResponse") {
    desk_.handleResponse(message);
    return {};
  }
  if (type == "synthCallReady" || type == "synthCallError") {
    calls_.handleSynthReply(message);
    return {};
  }
  if (type == "rewriteCallResult") {
    calls_.handleRewriteReply(message);
    return {};
  }
  if (type == "appUpdateDeskApp") {
    if (wiring_.trace) {
      wiring_.trace.Dump("wss-appUpdateDeskApp.json", message);
      wiring_.trace.Event("wss.appUpdateDeskApp", {{"bytes", message.size()}});
    }
    handleOffer(ctx, message);
    return {};
  }
  // Any other type: the contact above was all.
  return {};
}

}  // namespace radio
