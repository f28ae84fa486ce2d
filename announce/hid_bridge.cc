#include "announce/hid_bridge.h"

#include "announce/usb_log.h"
#include "internal/base/log.h"

namespace radio {

namespace {

nlohmann::json triggerFields(const HidTrigger& t) {
  return nlohmann::json{{"vid", t.VID}, {"pid", t.PID}, {"key", t.Key}, {"buttonId", t.ButtonID}};
}

}  // namespace

bool hidBridge::wants(uint16_t vid, uint16_t pid) const { return namesDevice(triggers(), vid, pid); }

void hidBridge::onKey(uint16_t vid, uint16_t pid, uint16_t keyCode, bool down) {
  const std::vector<HidTrigger> ts = triggers();
  const std::optional<HidTrigger> match = matchHidTrigger(ts, vid, pid, keyCode);
  // Keys of devices no trigger names are never written anywhere: they may
  // be a keyboard someone types on.
  const bool named = namesDevice(ts, vid, pid);
  if (named) {
    usbLog("key {} vid={:04X} pid={:04X} vkey={}/{} triggers={} {}", down ? "down" : "up", vid, pid, keyCode,
           printableKey(keyCode), ts.size(), formatHidTriggers(ts));
  }
  if (!down) return;
  if (!match) {
    if (named) usbLog("no match for vid={:04X} pid={:04X} vkey={}", vid, pid, keyCode);
    return;
  }
  const std::string reason = deps_.deskBlock ? deps_.deskBlock() : "";
  if (!reason.empty()) {
    usbLog("blocked {} reason={}", match->ButtonID, reason);
    nlohmann::json f = triggerFields(*match);
    f["reason"] = reason;
    trace("deskapp.hid.blocked", f, /*local=*/true);
    notice("bloq.pc.usb");
    return;
  }
  const bool busy = deps_.busy ? deps_.busy() : false;
  const auto now = deps_.now ? deps_.now() : hidGate::Clock::now();
  auto [allowed, why] = gate_.Allow(hidEventID(vid, pid, keyCode), match->debounce(), now, busy);
  if (!allowed) {
    usbLog("ignore {} reason={} busy={}", match->ButtonID, why, busy);
    nlohmann::json f = triggerFields(*match);
    f["reason"] = why;
    trace("deskapp.hid.ignore", f);
    return;
  }
  usbLog("fire {}", match->ButtonID);
  trace("deskapp.hid.trigger", triggerFields(*match));
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(tasksMu_);
  std::erase_if(tasks_, [](task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  tasks_.push_back(task{std::jthread([this, t = *match, done] {
                          sendHIDRequest(t);
                          done->store(true);
                        }),
                        done});
}

void hidBridge::sendHIDRequest(const HidTrigger& t) {
  if (!deps_.request) return;
  const Context ctx = deps_.ctx ? deps_.ctx() : Context::Background();
  deskReply reply = deps_.request(ctx, "alerta.play", nlohmann::json{{"buttonId", t.ButtonID}, {"source", "usb"}});
  if (reply.OK) {
    usbLog("request {} ok commandId={}", t.ButtonID, reply.CommandID);
    if (!reply.PlayFailed.empty()) {
      usbLog("request {} play failed: {}", t.ButtonID, reply.PlayFailed);
      notice("erro." + reply.PlayFailed);
    }
    return;
  }
  usbLog("request {} fail: {} {}", t.ButtonID, reply.Code, reply.Error);
  LogPlain(fmt::format("hid: {}: {} {}", t.ButtonID, reply.Code, reply.Error));
  nlohmann::json f = triggerFields(t);
  f["code"] = reply.Code;
  f["err"] = reply.Error;
  trace("deskapp.hid.fail", f);
  notice("erro." + reply.Code);
}

void hidBridge::Wait() {
  std::vector<task> tasks;
  {
    std::lock_guard<std::mutex> lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace radio
