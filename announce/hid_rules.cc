#include "announce/hid_rules.h"

#include <cctype>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/json_type_error.h"
#include "internal/base/unicode.h"

namespace radio {

namespace {

std::string upperTrim(std::string_view text) { return UpperSimple(TrimSpace(text)); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A whole text of digits in the base, at most 16 bits; 0 when it is not one
// or is 0.
uint16_t parseKey16(std::string_view text, int base) {
  if (text.empty()) return 0;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && isHex(c)) {
      d = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    } else {
      return 0;
    }
    v = v * base + d;
    if (v > 0xFFFF) return 0;
  }
  return static_cast<uint16_t>(v);
}

std::string hexID(uint16_t id) { return normalizeUSBID(fmt::format("{:X}", id)); }

}  // namespace

Duration HidTrigger::debounce() const {
  if (DebounceMs < 1) return kDefaultHidDebounce;
  return std::chrono::milliseconds(DebounceMs);
}

Result<> Decode(const nlohmann::json& v, HidTrigger& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "a HID trigger");
  if (auto r = json::Field(v, "vid", out.VID); !r) return r;
  if (auto r = json::Field(v, "pid", out.PID); !r) return r;
  if (auto r = json::Field(v, "key", out.Key); !r) return r;
  if (auto r = json::Field(v, "buttonId", out.ButtonID); !r) return r;
  return json::Field(v, "debounceMs", out.DebounceMs);
}

nlohmann::ordered_json encodeHidTrigger(const HidTrigger& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["vid"] = t.VID;
  j["pid"] = t.PID;
  j["key"] = t.Key;
  j["buttonId"] = t.ButtonID;
  if (t.DebounceMs != 0) j["debounceMs"] = t.DebounceMs;
  return j;
}

std::string normalizeUSBID(std::string_view text) {
  std::string s = upperTrim(text);
  if (s.starts_with("0X")) s.erase(0, 2);
  if (s.empty()) return "";
  for (char c : s) {
    if (!isHex(c)) return "";
  }
  if (s.size() > 4) return s.substr(s.size() - 4);
  return std::string(4 - s.size(), '0') + s;
}

uint16_t hidKeyCode(std::string_view text) {
  std::string s = upperTrim(text);
  if (s.starts_with("VK_")) s.erase(0, 3);
  if (s.empty()) return 0;
  if (s.starts_with("0X")) return parseKey16(std::string_view(s).substr(2), 16);
  if (s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z') return static_cast<uint16_t>(s[0]);
  return parseKey16(s, 10);
}

std::vector<HidTrigger> normalizeHidTriggers(const std::vector<HidTrigger>& in) {
  std::vector<HidTrigger> out;
  for (const HidTrigger& t : in) {
    HidTrigger n = t;
    n.VID = normalizeUSBID(t.VID);
    n.PID = normalizeUSBID(t.PID);
    n.ButtonID = std::string(TrimSpace(t.ButtonID));
    uint16_t code = hidKeyCode(t.Key);
    if (n.VID.empty() || n.PID.empty() || n.ButtonID.empty() || code == 0) continue;
    n.Key = code >= 'A' && code <= 'Z' ? std::string(1, static_cast<char>(code)) : std::to_string(code);
    out.push_back(std::move(n));
  }
  return out;
}

std::optional<HidTrigger> matchHidTrigger(const std::vector<HidTrigger>& triggers, uint16_t vid, uint16_t pid,
                                          uint16_t keyCode) {
  const std::string v = hexID(vid), p = hexID(pid);
  for (const HidTrigger& t : triggers) {
    if (t.VID == v && t.PID == p && hidKeyCode(t.Key) == keyCode) return t;
  }
  return std::nullopt;
}

bool namesDevice(const std::vector<HidTrigger>& triggers, uint16_t vid, uint16_t pid) {
  const std::string v = hexID(vid), p = hexID(pid);
  for (const HidTrigger& t : triggers) {
    if (normalizeUSBID(t.VID) == v && normalizeUSBID(t.PID) == p) return true;
  }
  return false;
}

std::string formatHidTriggers(const std::vector<HidTrigger>& triggers) {
  std::string out = "[";
  for (size_t i = 0; i < triggers.size(); ++i) {
    const HidTrigger& t = triggers[i];
    if (i > 0) out += "; ";
    out += fmt::format("{}:{} key={} -> {}", t.VID, t.PID, t.Key, t.ButtonID);
  }
  return out + "]";
}

std::string hidEventID(uint16_t vid, uint16_t pid, uint16_t keyCode) {
  return fmt::format("{}:{}:{:x}", hexID(vid), hexID(pid), keyCode);
}

char printableKey(uint16_t keyCode) {
  if (keyCode >= 32 && keyCode <= 126) return static_cast<char>(keyCode);
  return '?';
}

}  // namespace radio
