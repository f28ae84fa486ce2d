#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/cadence.h"
#include "core/model.h"
#include "core/state.h"
#include "internal/base/error.h"
#include "storage/bootlog.h"
#include "storage/settings.h"

namespace radio {

// The session trace: the diagnostic record of one run. Every event goes to
// session.jsonl (one JSON object per line, keys in byte order) and to
// session.log (the same as a readable line), in the same order. An event
// repeated with the same fields many times in a row is written a few
// times, then once a window (ten minutes, growing to an hour) with
// "repeated" (how many were left out); each file is capped and rotated
// (internal/base/log_limit.h).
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

  // Records "playback.decide": the engine's decision with the reasons behind
  // it. `now`, the cadence and the window are what the engine was given;
  // `playable` the cached media passed to it, `catalogued` the files in the
  // catalog. Does nothing without a decision.
  void Decision(const core::Decision* decision, const core::CadencePolicy& cadence,
                const core::CommercialWindow& window, const Time& now, int64_t playable,
                int64_t catalogued) const;
  // Records how a decided item ended under `name` ("playback.ended",
  // "playback.fail_before_start"); the caller's fields win. Does nothing
  // without a decision.
  void Outcome(std::string_view name, const core::Decision* decision, core::PlaybackOutcome outcome,
               const nlohmann::json& fields = nullptr) const;

  struct state;

private:
  friend Result<RadioLog> NewRadioLog(const std::string& root, const std::string& uid, WallClock clock);
  // `nilLists`: keys whose empty list is written as null in session.jsonl
  // (a list that was never given) but as [] in session.log.
  void record(std::string_view name, const nlohmann::json& fields,
              std::initializer_list<std::string_view> nilLists = {}) const;
  std::shared_ptr<state> s_;
};

// Creates the trace in root/logs/<version> (or <version>-YYYYMMDD-HHMMSS with
// the "dated" trace type) and records "session.start". With the "unique"
// type session.jsonl starts empty; session.log keeps growing. With the
// "dated" type the folders of earlier runs are bounded as every log is
// (kOlderLogGenerations, the oldest removed first).
Result<RadioLog> NewRadioLog(const std::string& root, const std::string& uid, WallClock clock = LocalNow);

// "1", "t", "y", "on", "yes", "true", after trimming and lower-casing.
bool isTruthy(std::string_view text);
// QVRADIO_DEBUG when set (even empty), else DEBUG when set, else the setting.
bool debugEnabled(const Config& settings);
// "dated" when DEBUG_TYPE (or, when that is unset or empty, QVRADIO_DEBUG_TYPE)
// says so, else "unique".
std::string debugType();

// The "why" text of a decision: which rule chose the item.
std::string explainDecision(const core::Decision& d, std::string_view slot, std::string_view pattern);

// The session.log line of an event, line feed included.
std::string formatLogLine(const nlohmann::json& event);
// %v of a field value: texts bare, lists as [a b], tables as map[k:v].
std::string formatLogValue(const nlohmann::json& v);

}  // namespace radio
