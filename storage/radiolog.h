#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "storage/bootlog.h"
#include "storage/settings.h"

namespace radio {

// The session trace: the diagnostic record of one run. Every event goes to
// session.jsonl (one JSON object per line, keys in byte order) and to
// session.log (the same as a readable line), in the same order.
//
// A RadioLog is a cheap handle shared by everyone who writes the trace. A
// default-made handle is the absent trace: every operation on it does nothing
// and answers empty texts, so a run whose log folder cannot be made goes on
// without one. No operation reports an error or stops its caller.
class RadioLog {
public:
  RadioLog() = default;

  explicit operator bool() const { return static_cast<bool>(s_); }

  // The session folder; "" for the absent trace.
  std::string Dir() const;

  // Records an event: "ts" (local time) and "event" (the name), then the
  // caller's fields (an object, or null for none), which win over both.
  // An event that cannot be encoded (a number that is not finite) is dropped.
  void Event(std::string_view name, const nlohmann::json& fields = nullptr) const;
  // The same record; kept apart for events that must never be forwarded.
  void EventLocal(std::string_view name, const nlohmann::json& fields = nullptr) const;
  // Writes a server payload beside the trace as dir/name, replacing an older
  // one, and answers its path for the caller's next event. A name that is
  // not a plain file name is refused ("").
  std::string Dump(std::string_view name, std::string_view data) const;
  // Records that the server refused forwarded trace events.
  void DisableSink(std::string_view reason) const;

  struct state;

private:
  friend Result<RadioLog> NewRadioLog(const std::string& root, const std::string& uid, WallClock clock);
  void record(std::string_view name, const nlohmann::json& fields) const;
  std::shared_ptr<state> s_;
};

// Creates the trace in root/logs/<version> (or <version>-YYYYMMDD-HHMMSS with
// the "dated" trace type) and records "session.start". With the "unique"
// type session.jsonl starts empty; session.log keeps growing.
Result<RadioLog> NewRadioLog(const std::string& root, const std::string& uid, WallClock clock = LocalNow);

// "1", "t", "y", "on", "yes", "true", after trimming and lower-casing.
bool isTruthy(std::string_view text);
// QVRADIO_DEBUG when set (even empty), else DEBUG when set, else the setting.
bool debugEnabled(const Config& settings);
// "dated" when DEBUG_TYPE (or, when that is unset or empty, QVRADIO_DEBUG_TYPE)
// says so, else "unique".
std::string debugType();

// The session.log line of an event, line feed included.
std::string formatLogLine(const nlohmann::json& event);
// %v of a field value: texts bare, lists as [a b], tables as map[k:v].
std::string formatLogValue(const nlohmann::json& v);
// Appends to a file, creating it with 0644; failures are ignored.
void appendLogFile(const std::string& path, std::string_view bytes);

}  // namespace radio
