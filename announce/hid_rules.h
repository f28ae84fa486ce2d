#pragma once

// USB button triggers of the desk panel: a keyboard-like device (USB vendor
// and product ids) sending one key stands for one alert button. Pure rules:
// normalisation, matching, the debounce window and the texts of the logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace radio {

// One USB button mapping. Normalised: VID and PID are four upper-case
// hexadecimal digits, Key is one capital letter or a decimal key code from
// 1 to 65535, ButtonID is trimmed.
struct HidTrigger {
  std::string VID;
  std::string PID;
  std::string Key;
  std::string ButtonID;
  int64_t DebounceMs = 0;

  // The window in which a repeat of the same key is ignored: DebounceMs,
  // or 1.5 s when it is below 1.
  Duration debounce() const;

  bool operator==(const HidTrigger&) const = default;
};

inline constexpr Duration kDefaultHidDebounce = std::chrono::milliseconds(1500);

Result<> Decode(const nlohmann::json& v, HidTrigger& out);
// Keys "vid", "pid", "key", "buttonId", and "debounceMs" unless 0.
nlohmann::ordered_json encodeHidTrigger(const HidTrigger& t);

// Four upper-case hexadecimal digits ("0x46d" → "046D", "1046D" → "046D"),
// or "" when the text is not a hexadecimal id.
std::string normalizeUSBID(std::string_view text);

// The key code a trigger's key text names: a letter, "VK_" and a letter, a
// "0x" hexadecimal or a decimal virtual-key code; 0 for anything else
// (names such as "F1" or "ENTER" included).
uint16_t hidKeyCode(std::string_view text);

// The complete triggers, normalised, in order; none when none is complete.
std::vector<HidTrigger> normalizeHidTriggers(const std::vector<HidTrigger>& in);

// The first trigger naming this device and key code.
std::optional<HidTrigger> matchHidTrigger(const std::vector<HidTrigger>& triggers, uint16_t vid, uint16_t pid,
                                          uint16_t keyCode);

// Some trigger names this device (whatever its key).
bool namesDevice(const std::vector<HidTrigger>& triggers, uint16_t vid, uint16_t pid);

// "[]", or "[046D:C31C key=A -> b1; ...]".
std::string formatHidTriggers(const std::vector<HidTrigger>& triggers);

// The debounce key of a press: "046D:C31C:41". Two devices of one model
// share it, since it holds no device handle.
std::string hidEventID(uint16_t vid, uint16_t pid, uint16_t keyCode);

// The key code as a character when printable ASCII, else '?'.
char printableKey(uint16_t keyCode);

}  // namespace radio
