// The desk panel in the application: its change event, the page's desk
// requests and the USB buttons.

#include "announce/desk_app.h"
#include "announce/hid_bridge.h"
#include "announce/usb_log.h"
#include "serverlink/radio_sync.h"
#include "shell/app.h"

namespace radio {

void App::deskChanged() {
  if (!deskApp) return;
  // The page reads the view as JSON text; key order does not matter there.
  emit("deskapp", nlohmann::json::parse(toJSON(deskApp->View()).dump(-1, ' ', false,
                                                                   nlohmann::json::error_handler_t::replace)));
}

nlohmann::json App::DeskRequest(std::string_view op, const nlohmann::json& data) {
  if (!sync) return deskReply{.Code = "sem_conexao", .Error = "WSS desligado"}.view();
  return sync->DeskRequest(runCtx, op, data).view();
}

void App::startHID() {
  if (!platform.keys || hid) return;
  hidBridgeDeps deps;
  deps.triggers = [d = deskApp] { return d ? d->HidTriggers() : std::vector<HidTrigger>{}; };
  deps.deskBlock = [s = sync] { return s ? s->DeskBlock() : std::string(); };
  deps.busy = [p = player] { return p && p->Busy(); };
  deps.request = [s = sync](const Context& c, std::string_view op, const nlohmann::json& data) {
    return s ? s->DeskRequest(c, op, data) : deskReply{.Code = "sem_conexao", .Error = "WSS desligado"};
  };
  deps.notice = [this](const nlohmann::json& n) { emit("deskNotice", n); };
  deps.trace = [this](std::string_view event, const nlohmann::json& fields, bool local) {
    if (!player) return;
    if (local) {
      trace.EventLocal(event, fields);
    } else {
      trace.Event(event, fields);
    }
  };
  deps.ctx = [this] { return runCtx; };
  hid = std::make_shared<hidBridge>(std::move(deps));
  usbLog("listener starting");
  platform.keys->Start([h = hid](uint16_t vid, uint16_t pid, uint16_t key, bool down) { h->onKey(vid, pid, key, down); },
                       [h = hid](uint16_t vid, uint16_t pid) { return h->wants(vid, pid); });
}

void App::stopHID() {
  if (platform.keys) platform.keys->Stop();
}

}  // namespace radio
