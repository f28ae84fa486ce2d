#include "storage/radiolog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/log_limit.h"
#include "internal/base/unicode.h"

namespace radio {

struct RadioLog::state {
  std::mutex mu;  // a leaf: covers seq, the two appends of an event, dumps
  std::string dir;
  std::string path;      // session.jsonl
  std::string textPath;  // session.log
  int64_t seq = 0;       // decision records made in this run
  WallClock clock;
  // Events repeated with the same fields (a fault retried every second) are
  // written a few times, then once per window with "repeated" set.
  RepeatFilter repeats;
};

namespace {

bool allFinite(const nlohmann::json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (!allFinite(e)) return false;
    }
  }
  return true;
}

// Compact JSON with keys in byte order and <, > and & escaped, so a trace
// line pasted into a web page stays inert. Broken UTF-8 in a text becomes
// U+FFFD rather than losing the event.
std::string encodeEvent(const nlohmann::json& event) {
  std::string raw = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string lower(std::string_view s) { return LowerFull(TrimSpace(s)); }

const char* env(const char* name) { return std::getenv(name); }

// The start stamp of a dated trace folder's name (version, "-YYYYMMDD-HHMMSS"),
// "" for any other name.
std::string_view datedStamp(std::string_view name) {
  constexpr size_t kStamp = 15;  // YYYYMMDD-HHMMSS
  if (name.size() < kStamp + 2 || name[name.size() - kStamp - 1] != '-') return {};
  std::string_view stamp = name.substr(name.size() - kStamp);
  for (size_t i = 0; i < stamp.size(); ++i) {
    if (i == 8 ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return {};
  }
  return stamp;
}

// Every run of the "dated" type makes a folder: over years of restarts they
// would fill the disk. The run's own folder stays whatever its stamp (the
// clock may have gone back); of the other dated folders, of any version, the
// newest kOlderLogGenerations stay and the older go, oldest first. Folders of
// the "unique" type are left alone.
void pruneDatedFolders(const std::filesystem::path& logs, const std::string& keep) {
  std::vector<std::pair<std::string, std::filesystem::path>> dated;  // (stamp, folder)
  std::error_code ec;
  std::filesystem::directory_iterator it(logs, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view stamp = datedStamp(name);
    if (stamp.empty() || name == keep) continue;
    std::error_code typeErr;
    if (!std::filesystem::is_directory(it->symlink_status(typeErr)) || typeErr) continue;
    dated.emplace_back(std::string(stamp), it->path());
  }
  if (ec) {
    Logf("logs", "list {}: {}", logs.string(), ec.message());
    return;
  }
  if (dated.size() <= static_cast<size_t>(kOlderLogGenerations)) return;
  std::sort(dated.begin(), dated.end());
  for (size_t i = 0; i + kOlderLogGenerations < dated.size(); ++i) {
    std::error_code rmErr;
    std::filesystem::remove_all(dated[i].second, rmErr);
    if (rmErr) Logf("logs", "remove {}: {}", dated[i].second.string(), rmErr.message());
  }
}

}  // namespace

std::string formatLogValue(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "<nil>";
    case nlohmann::json::value_t::string: return v.get<std::string>();
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return GoFloat(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        out += formatLogValue(e);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + formatLogValue(e);
      }
      return out + "]";
    }
    default: return "";
  }
}

std::string formatLogLine(const nlohmann::json& event) {
  auto textOf = [&](const char* key) -> std::string {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string line = textOf("ts") + " " + textOf("event");
  for (const auto& [k, v] : event.items()) {
    if (k == "ts" || k == "event") continue;
    line += " " + k + "=" + formatLogValue(v);
  }
  line += '\n';
  return line;
}

bool isTruthy(std::string_view text) {
  std::string t = lower(text);
  return t == "1" || t == "t" || t == "y" || t == "on" || t == "yes" || t == "true";
}

bool debugEnabled(const Config& settings) {
  if (const char* v = env("QVRADIO_DEBUG")) return isTruthy(v);
  if (const char* v = env("DEBUG")) return isTruthy(v);
  return settings.Debug;
}

std::string debugType() {
  const char* v = env("DEBUG_TYPE");
  if (v == nullptr || *v == '\0') v = env("QVRADIO_DEBUG_TYPE");
  return v != nullptr && lower(v) == "dated" ? "dated" : "unique";
}

Result<RadioLog> NewRadioLog(const std::string& root, const std::string& uid, WallClock clock) {
  std::string type = debugType();
  std::string name(appVersion);
  if (type == "dated") {
    CivilFields f = clock().Fields();
    name += fmt::format("-{:04}{:02}{:02}-{:02}{:02}{:02}", f.year, f.month, f.day, f.hour, f.minute,
                        f.second);
  }
  std::string dir = root + "/logs/" + name;
  if (auto r = MakeDirs(dir); !r) return Wrap("session trace", r.error());
  if (type == "dated") pruneDatedFolders(root + "/logs", name);

  auto s = std::make_shared<RadioLog::state>();
  s->dir = dir;
  s->path = dir + "/session.jsonl";
  s->textPath = dir + "/session.log";
  s->clock = std::move(clock);
  if (type == "unique") {
    int fd = ::open(s->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  RadioLog log;
  log.s_ = std::move(s);
  log.Event("session.start", {{"uid", uid}, {"dir", dir}, {"debug", true}, {"type", type}});
  return log;
}

std::string RadioLog::Dir() const { return s_ ? s_->dir : std::string(); }

void RadioLog::Event(std::string_view name, const nlohmann::json& fields) const { record(name, fields); }

void RadioLog::EventLocal(std::string_view name, const nlohmann::json& fields) const {
  record(name, fields);
}

void RadioLog::DisableSink(std::string_view reason) const {
  record("wss.debug_disabled", {{"reason", reason}});
}

void RadioLog::record(std::string_view name, const nlohmann::json& fields,
                      std::initializer_list<std::string_view> nilLists) const {
  if (!s_) return;
  try {
    nlohmann::json event = nlohmann::json::object();
    event["event"] = name;
    if (fields.is_object()) {
      for (const auto& [k, v] : fields.items()) event[k] = v;
    }
    if (!allFinite(event)) return;
    // Judged without the time, which differs every time.
    auto left = s_->repeats.Admit(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!left) return;
    if (*left > 0) event["repeated"] = *left;
    if (!fields.is_object() || !fields.contains("ts")) event["ts"] = FormatRFC3339(s_->clock());
    std::string line;
    if (nilLists.size() == 0) {
      line = encodeEvent(event) + "\n";
    } else {
      nlohmann::json forJSON = event;
      for (std::string_view k : nilLists) {
        auto it = forJSON.find(k);
        if (it != forJSON.end() && it->is_array() && it->empty()) *it = nullptr;
      }
      line = encodeEvent(forJSON) + "\n";
    }
    std::string text = formatLogLine(event);
    std::lock_guard<std::mutex> lock(s_->mu);
    AppendRotating(s_->path, line, kTraceLogCap);
    AppendRotating(s_->textPath, text, kTraceLogCap);
  } catch (...) {
    // The trace never stops its caller; the event is lost.
  }
}

std::string RadioLog::Dump(std::string_view name, std::string_view data) const {
  if (!s_) return {};
  // Names come from the program, but a dump must never land outside the folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return {};
  std::string path = s_->dir + "/" + std::string(name);
  std::lock_guard<std::mutex> lock(s_->mu);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n <= 0) break;
      data.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  }
  return path;
}

namespace {

nlohmann::json textList(const std::vector<std::string>& v) { return nlohmann::json(v); }

std::string clockOf(const Time& t) {
  CivilFields f = t.Fields();
  return fmt::format("{:02}:{:02}:{:02}", f.hour, f.minute, f.second);
}

}  // namespace

std::string explainDecision(const core::Decision& d, std::string_view slot, std::string_view pattern) {
  const std::string& id = d.Media.ID;
  const std::string& name = d.Media.Filename.empty() ? d.Media.Kind : d.Media.Filename;
  const core::Reservation& r = d.Reservation;
  int64_t index = d.State.Cadence.SlotIndex;
  switch (d.Source) {
    case core::SelectionSource::ExactTime: {
      std::string at = r.Exact ? " at " + clockOf(r.Exact->ScheduledAt) : std::string();
      return fmt::format("exact-time beats cadence: play {} ({}){}", id, name, at);
    }
    case core::SelectionSource::MusicTemplate:
      return fmt::format("cadence {} slot {}[{}] \u2192 music template {}: {} ({})", pattern, slot, index,
                         formatLogValue(textList(r.TemplateTags.Vec())), id, name);
    case core::SelectionSource::CommercialCycle:
      return fmt::format("cadence {} slot {}[{}] \u2192 commercial cycle ({}): {} ({})", pattern, slot, index,
                         r.CommercialReason ? core::String(*r.CommercialReason) : "cycle", id, name);
    case core::SelectionSource::CommercialTemplate:
      return fmt::format("cadence {} slot {}[{}] \u2192 commercial template ({}): {} ({})", pattern, slot,
                         index, r.CommercialReason ? core::String(*r.CommercialReason) : "template", id, name);
  }
  return fmt::format("play {} ({}) source=UNKNOWN", id, name);
}

void RadioLog::Decision(const core::Decision* decision, const core::CadencePolicy& cadence,
                        const core::CommercialWindow& window, const Time& now, int64_t playable,
                        int64_t catalogued) const {
  if (!s_ || decision == nullptr) return;
  const core::Decision& d = *decision;
  const core::Reservation& r = d.Reservation;
  int64_t seq;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    seq = ++s_->seq;
  }
  try {
    std::string pattern = cadence.Pattern();
    std::string slot = cadence.SlotAt(d.State.Cadence, now, window) == core::SlotCommercial ? "C" : "M";
    nlohmann::json f = {
        {"seq", seq},
        {"reservationId", r.ID},
        {"mediaId", d.Media.ID},
        {"kind", d.Media.Kind},
        {"filename", d.Media.Filename},
        {"tags", textList(d.Media.Tags)},
        {"requiredPlays", d.Media.RequiredPlays},
        {"source", core::String(d.Source)},
        {"cadencePattern", pattern},
        {"cadenceSlot", slot},
        {"slotIndex", d.State.Cadence.SlotIndex},
        {"nextSlotIndex", r.CadenceAfter.SlotIndex},
        {"playableCached", playable},
        {"cataloged", catalogued},
        {"why", explainDecision(d, slot, pattern)},
    };
    if (r.Template) f["template"] = r.Template->PlaylistID + "/" + r.Template->TemplateID;
    if (!r.TemplateTags.empty()) f["templateTags"] = textList(r.TemplateTags.Vec());
    if (r.CommercialReason) f["commercialReason"] = core::String(*r.CommercialReason);
    if (r.Quota) {
      f["quotaReservation"] = r.Quota->ID;
      f["quotaRequired"] = r.QuotaRequired;
    }
    if (r.Exact) {
      f["exactKey"] = r.Exact->Key.Stable;
      const Time& at = r.Exact->ScheduledAt;
      f["exactAt"] = FormatRFC3339(Time::FromUnix(at.UnixSeconds(), 0, at.Location()));
    }
    if (d.State.PendingRetry) f["pendingRetry"] = d.State.PendingRetry->MediaID;
    if (!r.BlockTagsAfter.empty()) f["blockTags"] = textList(r.BlockTagsAfter.Vec());
    std::vector<std::string> burned;
    std::set<std::string> seen;
    for (const auto& rec : r.BurnAfter.Records) {
      for (const auto& id : rec.BurnedIDs) {
        if (seen.insert(id).second) burned.push_back(id);
      }
    }
    if (!burned.empty()) f["burnedIds"] = burned;
    // A media without a tag list shows null in the JSON, [] in the text.
    record("playback.decide", f, {"tags"});
  } catch (...) {
    // The trace never stops the player.
  }
}

void RadioLog::Outcome(std::string_view name, const core::Decision* decision, core::PlaybackOutcome outcome,
                       const nlohmann::json& fields) const {
  if (!s_ || decision == nullptr) return;
  try {
    const core::Decision& d = *decision;
    nlohmann::json f = {
        {"reservationId", d.Reservation.ID}, {"mediaId", d.Media.ID},
        {"kind", d.Media.Kind},              {"filename", d.Media.Filename},
        {"source", core::String(d.Source)},  {"outcome", core::String(outcome)},
    };
    if (fields.is_object()) {
      for (const auto& [k, v] : fields.items()) f[k] = v;
    }
    record(name, f);
  } catch (...) {
    // The trace never stops the player.
  }
}

}  // namespace radio
