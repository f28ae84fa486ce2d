#include "announce/hid_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "storage/bootlog.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A bridge over recorded requests, notices and trace events, with a clock
// the test moves.
struct Rig {
  Rig() {
    setBootLogRoot(logs.Path());
    deps.triggers = [this] { return triggers; };
    deps.deskBlock = [this] { return block; };
    deps.busy = [this] { return busy; };
    deps.now = [this] { return now; };
    deps.request = [this](const Context&, std::string_view op, const nlohmann::json& data) {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(std::string(op) + " " + data.dump());
      return reply;
    };
    deps.notice = [this](const nlohmann::json& n) {
      std::lock_guard<std::mutex> lock(mu);
      notices.push_back(n.at("id").get<std::string>());
    };
    deps.trace = [this](std::string_view event, const nlohmann::json&, bool) {
      std::lock_guard<std::mutex> lock(mu);
      events.push_back(std::string(event));
    };
    bridge = std::make_unique<hidBridge>(deps);
  }
  ~Rig() {
    bridge.reset();
    setBootLogRoot("");
  }
  void press(uint16_t key = 'A', bool down = true) {
    bridge->onKey(0x046D, 0xC31C, key, down);
    bridge->Wait();
  }
  std::string usbLogText() { return ReadFile(logs / "usb.log").value_or(""); }

  testing::TempDir logs;
  std::vector<HidTrigger> triggers = normalizeHidTriggers({{"046D", "C31C", "A", "b1", 0},
                                                           {"046D", "C31C", "B", "b2", 250}});
  std::string block;
  bool busy = false;
  hidGate::Clock::time_point now{};
  deskReply reply{.OK = true, .CommandID = "cmd-1"};
  hidBridgeDeps deps;
  std::unique_ptr<hidBridge> bridge;
  std::mutex mu;
  std::vector<std::string> requests, notices, events;
};

TEST(HidBridge, AHeldKeySendsOneRequestPerWindow) {
  Rig r;
  for (int i = 0; i < 30; ++i) {  // autorepeat every 100 ms for 3 s
    r.press();
    r.now += 100ms;
  }
  // Allowed at 0 s and 1.5 s only.
  EXPECT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requests[0], R"(alerta.play {"buttonId":"b1","source":"usb"})");
  EXPECT_THAT(r.usbLogText(), HasSubstr("request b1 ok commandId=cmd-1"));
  EXPECT_THAT(r.usbLogText(), HasSubstr("ignore b1 reason=debounce busy=false"));
}

TEST(HidBridge, ATriggerWithItsOwnDebounce) {
  Rig r;
  r.press('B');
  r.now += 249ms;
  r.press('B');
  r.now += 1ms;
  r.press('B');
  EXPECT_EQ(r.requests.size(), 2u);
}

TEST(HidBridge, BusyRefusesAndOpensTheWindow) {
  Rig r;
  r.busy = true;
  r.press();
  r.busy = false;
  r.now += 1s;
  r.press();
  EXPECT_TRUE(r.requests.empty()) << "the busy press opened the debounce window";
  r.now += 500ms;
  r.press();
  EXPECT_EQ(r.requests.size(), 1u);
  EXPECT_THAT(r.usbLogText(), HasSubstr("ignore b1 reason=busy busy=true"));
}

TEST(HidBridge, LinkDownGivesTheNoticeAndRecordsNoTime) {
  Rig r;
  r.block = "bloq.pc.semwss";
  r.press();
  EXPECT_THAT(r.notices, ElementsAre("bloq.pc.usb"));
  EXPECT_THAT(r.events, ElementsAre("deskapp.hid.blocked"));
  EXPECT_THAT(r.usbLogText(), HasSubstr("blocked b1 reason=bloq.pc.semwss"));
  r.block.clear();
  r.now += 1ms;
  r.press();
  EXPECT_EQ(r.requests.size(), 1u) << "a press right after the link returns is not debounced";
}

TEST(HidBridge, ARefusedOrFailedAnswerReachesThePage) {
  Rig r;
  r.reply = deskReply{.OK = false, .Code = "sem_conexao", .Error = "WSS desligado"};
  r.press();
  r.reply = deskReply{.OK = true, .CommandID = "c2", .PlayFailed = "unavailable"};
  r.now += 2s;
  r.press();
  EXPECT_THAT(r.notices, ElementsAre("erro.sem_conexao", "erro.unavailable"));
  EXPECT_THAT(r.events, ElementsAre("deskapp.hid.trigger", "deskapp.hid.fail", "deskapp.hid.trigger"));
  EXPECT_THAT(r.usbLogText(), HasSubstr("request b1 fail: sem_conexao WSS desligado"));
  EXPECT_THAT(r.usbLogText(), HasSubstr("request b1 play failed: unavailable"));
}

TEST(HidBridge, KeyUpAndUnknownDevicesNeverSend) {
  Rig r;
  r.press('A', /*down=*/false);
  r.bridge->onKey(0x1234, 0x5678, 'A', true);  // a keyboard no trigger names
  r.press('C');                                // a key of a named device without a trigger
  r.bridge->Wait();
  EXPECT_TRUE(r.requests.empty());
  std::string log = r.usbLogText();
  EXPECT_THAT(log, HasSubstr("key up vid=046D pid=C31C vkey=65/A triggers=2"));
  EXPECT_THAT(log, HasSubstr("no match for vid=046D pid=C31C vkey=67"));
  EXPECT_EQ(log.find("1234"), std::string::npos) << "keys of unnamed devices are never logged";
  EXPECT_TRUE(r.bridge->wants(0x046D, 0xC31C));
  EXPECT_FALSE(r.bridge->wants(0x1234, 0x5678));
}

TEST(HidBridge, TwoButtonsOfOneModelShareTheWindow) {
  hidGate gate;
  hidGate::Clock::time_point t{};
  const std::string key = hidEventID(0x046D, 0xC31C, 'A');
  EXPECT_EQ(gate.Allow(key, 0ns, t, false), (std::pair<bool, std::string>{true, ""}));
  EXPECT_EQ(gate.Allow(key, 0ns, t + 1499ms, false), (std::pair<bool, std::string>{false, "debounce"}));
  EXPECT_EQ(gate.Allow(key, 0ns, t + 1500ms, false), (std::pair<bool, std::string>{true, ""}));
}

}  // namespace
}  // namespace radio
