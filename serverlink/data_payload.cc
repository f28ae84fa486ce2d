#include "serverlink/data_payload.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <simdjson.h>

#include "internal/base/json.h"
#include "internal/base/unicode.h"

namespace radio {
namespace {

std::optional<nlohmann::json> objectOf(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

const nlohmann::json* memberOf(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  return json::Member(obj, key);
}

// One entry of a live media list: what a download needs before any request.
bool usableMediaEntry(const nlohmann::json& e) {
  if (!e.is_null() && !e.is_object()) return false;
  int64_t id = 0;
  std::string url, checksum;
  if (e.is_object()) {
    if (!json::Field(e, "id", id) || !json::Field(e, "url", url) || !json::Field(e, "checksum", checksum)) {
      return false;
    }
  }
  return id > 0 && !url.empty() && md5HexOrEmpty(checksum);
}

bool usableFiles(const nlohmann::json& payload) {
  const nlohmann::json* items = memberOf(payload, "items");
  if (!jsonArray(items)) return false;
  // The list checked is the list the radio will fetch: parseFiles falls back
  // to "files" when "items" is empty, so that one must pass the same test.
  const nlohmann::json* used = items;
  if (items->empty()) {
    const nlohmann::json* files = memberOf(payload, "files");
    if (files != nullptr && !files->is_null()) {
      if (!files->is_array()) return false;
      used = files;
    }
  }
  for (const auto& e : *used) {
    if (!usableMediaEntry(e)) return false;
  }
  return true;
}

bool usableConfig(const nlohmann::json& payload, std::string_view deviceUID) {
  const nlohmann::json* player = memberOf(payload, "player");
  std::string uuid;
  if (player != nullptr && !player->is_null()) {
    if (!player->is_object() || !json::Field(*player, "uuid", uuid)) return false;
  }
  return uuid == deviceUID;
}

Result<> decodeConstraintsInto(const nlohmann::json& rec, bool templateKeys, core::ScheduleConstraint& c) {
  Result<> r;
  auto field = [&](std::string_view key, auto& out) {
    if (r) r = json::Field(rec, key, out);
  };
  if (templateKeys) {
    field("allowDateStart", c.AllowDateStart);
    field("allowDateEnd", c.AllowDateEnd);
    field("allowTimeStart", c.AllowTimeStart);
    field("allowTimeEnd", c.AllowTimeEnd);
  } else {
    field("startDate", c.AllowDateStart);
    field("endDate", c.AllowDateEnd);
    field("startTime", c.AllowTimeStart);
    field("endTime", c.AllowTimeEnd);
  }
  field("daysOfWeek", c.DaysOfWeek);
  return r;
}

Result<core::TemplateSchedule> decodeTemplate(const nlohmann::json& rec) {
  core::TemplateSchedule t;
  if (rec.is_null()) {
    t.ID = "0";
    t.Kind = "music";
    return t;
  }
  if (!rec.is_object()) return FailCode(ErrorCode::Invalid, "template: cannot decode {} into an object", rec.type_name());
  int64_t id = 0;
  std::string tipoName, kind;
  Result<> r;
  auto field = [&](std::string_view key, auto& out) {
    if (r) r = json::Field(rec, key, out);
  };
  field("id", id);
  field("order", t.Order);
  field("tipoName", tipoName);
  field("kind", kind);
  field("tags", t.Tags);
  if (r) r = decodeConstraintsInto(rec, true, t.Constraints);
  if (!r) return Wrap("template", r.error());
  t.ID = std::to_string(id);
  t.Kind = !tipoName.empty() ? tipoName : !kind.empty() ? kind : "music";
  if (const auto* p = json::Member(rec, "percentual"); p != nullptr) t.Percentual = percentualOf(*p);
  return t;
}

Result<core::PlaylistSchedule> decodePlaylist(const nlohmann::json& rec) {
  core::PlaylistSchedule p;
  p.Active = true;
  p.ID = "0";
  if (rec.is_null()) return p;
  if (!rec.is_object()) return FailCode(ErrorCode::Invalid, "playlist: cannot decode {} into an object", rec.type_name());
  int64_t id = 0, playlistID = 0;
  std::string nome;
  std::optional<bool> active;
  Result<> r;
  auto field = [&](std::string_view key, auto& out) {
    if (r) r = json::Field(rec, key, out);
  };
  field("id", id);
  field("playlistId", playlistID);
  field("nome", nome);
  if (r) {
    bool a = false;
    if (const auto* m = json::Member(rec, "active"); m != nullptr && !m->is_null()) {
      if (auto d = json::Decode(*m, a); !d) {
        r = Wrap("field active", d.error());
      } else {
        active = a;
      }
    }
  }
  if (r) r = decodeConstraintsInto(rec, false, p.Constraints);
  if (!r) return Wrap("playlist", r.error());
  p.ID = std::to_string(id);
  if (p.ID == "0" && playlistID != 0) p.ID = std::to_string(playlistID);
  p.Active = active.value_or(true);
  if (const auto* ts = json::Member(rec, "templates"); ts != nullptr && !ts->is_null()) {
    if (!ts->is_array()) return FailCode(ErrorCode::Invalid, "playlist: field templates: cannot decode {} into a list", ts->type_name());
    for (const auto& t : *ts) {
      auto tpl = decodeTemplate(t);
      if (!tpl) return Wrap("playlist", tpl.error());
      p.Templates.push_back(std::move(*tpl));
    }
  }
  return p;
}

// Digits of exactly `n` characters at `s`, as a number.
std::optional<int> fixedDigits(std::string_view s, size_t n) {
  if (s.size() < n) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "15:04:05" or "15:04" in Go's layout rules: a one- or two-digit hour,
// two-digit minutes and seconds, nothing after.
std::optional<Time> clockOf(std::string_view s, bool withSeconds) {
  size_t hourLen = 0;
  while (hourLen < s.size() && hourLen < 2 && s[hourLen] >= '0' && s[hourLen] <= '9') ++hourLen;
  if (hourLen == 0) return std::nullopt;
  int hour = *fixedDigits(s, hourLen);
  s.remove_prefix(hourLen);
  auto part = [&](int& out) {
    if (s.empty() || s[0] != ':') return false;
    auto v = fixedDigits(s.substr(1), 2);
    if (!v) return false;
    out = *v;
    s.remove_prefix(3);
    return true;
  };
  int minute = 0, second = 0;
  if (!part(minute)) return std::nullopt;
  if (withSeconds && !part(second)) return std::nullopt;
  if (!s.empty() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return Time::Date(1970, 1, 1, hour, minute, second, 0, Zone::UTC());
}

std::string firstText(const nlohmann::json& obj, std::initializer_list<std::string_view> path, Result<>& r) {
  const nlohmann::json* cur = &obj;
  std::string out;
  size_t i = 0;
  for (std::string_view key : path) {
    if (++i == path.size()) {
      if (r) r = json::Field(*cur, key, out);
      return out;
    }
    const nlohmann::json* next = json::Member(*cur, key);
    if (next == nullptr || next->is_null()) return out;
    if (!next->is_object()) {
      if (r) r = FailCode(ErrorCode::Invalid, "field {}: cannot decode {} into an object", key, next->type_name());
      return out;
    }
    cur = next;
  }
  return out;
}

}  // namespace

std::optional<std::string> rawObjectMember(std::string_view message, std::string_view key) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string buffer(message);
  simdjson::ondemand::document doc;
  simdjson::ondemand::object top;
  if (parser.iterate(buffer).get(doc) || doc.get_object().get(top)) return std::nullopt;
  std::optional<std::string_view> found;
  for (auto field : top) {
    std::string_view name;
    if (field.unescaped_key().get(name)) return std::nullopt;
    if (name != key) continue;
    simdjson::ondemand::object member;
    std::string_view raw;
    if (field.value().get_object().get(member) || member.raw_json().get(raw)) {
      found.reset();
      continue;
    }
    found = raw;
  }
  if (!found) return std::nullopt;
  // The span runs up to the next token: the blanks after the object are
  // not part of it.
  std::string_view raw = *found;
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return std::string(raw);
}

std::string payloadJSON(const nlohmann::json* data, std::string_view message) {
  if (data == nullptr || data->is_discarded()) return "{}";
  // A null member decodes into the empty text, which no endpoint accepts.
  if (data->is_null()) return "";
  if (data->is_string()) return data->get<std::string>();
  // Stored, hashed and compared as the server sent it, not as this
  // program would write it again.
  if (data->is_object() && !message.empty()) {
    if (auto raw = rawObjectMember(message, "data")) return std::move(*raw);
  }
  return data->dump();
}

bool md5HexOrEmpty(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool jsonArray(const nlohmann::json* member) { return member != nullptr && member->is_array(); }

bool usablePayloadValue(std::string_view endpoint, std::string_view deviceUID, const nlohmann::json& payload) {
  if (!payload.is_object() || payload.contains("statusCode")) return false;
  if (endpoint == "files") return usableFiles(payload);
  if (endpoint == "config") return usableConfig(payload, deviceUID);
  if (endpoint == "playlist") return jsonArray(memberOf(payload, "playlists"));
  return true;
}

bool usableDataPayload(std::string_view endpoint, std::string_view deviceUID, std::string_view payload) {
  auto v = objectOf(payload);
  return v && usablePayloadValue(endpoint, deviceUID, *v);
}

bool snapshotBelongsTo(std::string_view storedUID, std::string_view payload, std::string_view deviceUID) {
  std::string d = UpperSimple(TrimSpace(deviceUID));
  if (d.empty()) return false;
  std::string s = UpperSimple(TrimSpace(storedUID));
  std::string p = payloadDeviceUID(payload);
  if (!s.empty() && s != d) return false;
  if (!p.empty() && p != d) return false;
  return !s.empty() || !p.empty();
}

Result<std::vector<ServerMediaFile>> parseFilesValue(const nlohmann::json& payload) {
  if (!payload.is_object() && !payload.is_null()) {
    return FailCode(ErrorCode::Invalid, "files: cannot decode {} into an object", payload.type_name());
  }
  std::vector<ServerMediaFile> items, files;
  if (payload.is_object()) {
    if (const auto* m = json::Member(payload, "items"); m != nullptr) {
      auto r = DecodeServerMediaFiles(*m);
      if (!r) return Wrap("field items", r.error());
      items = std::move(*r);
    }
    if (const auto* m = json::Member(payload, "files"); m != nullptr) {
      auto r = DecodeServerMediaFiles(*m);
      if (!r) return Wrap("field files", r.error());
      files = std::move(*r);
    }
  }
  if (!items.empty()) return items;
  return files;
}

Result<std::vector<ServerMediaFile>> parseFiles(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v) return Fail(v.error());
  return parseFilesValue(*v);
}

Result<std::vector<core::PlaylistSchedule>> parsePlaylistsValue(const nlohmann::json& payload) {
  if (!payload.is_object() && !payload.is_null()) {
    return FailCode(ErrorCode::Invalid, "playlists: cannot decode {} into an object", payload.type_name());
  }
  std::vector<core::PlaylistSchedule> out;
  const nlohmann::json* list = payload.is_object() ? json::Member(payload, "playlists") : nullptr;
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return FailCode(ErrorCode::Invalid, "field playlists: cannot decode {} into a list", list->type_name());
  out.reserve(list->size());
  for (const auto& rec : *list) {
    auto p = decodePlaylist(rec);
    if (!p) return Fail(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

Result<std::vector<core::PlaylistSchedule>> parsePlaylists(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v) return Fail(v.error());
  return parsePlaylistsValue(*v);
}

int64_t percentualOf(const nlohmann::json& v) {
  double x = 0;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    std::string t(TrimSpace(v.get_ref<const std::string&>()));
    if (t.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    x = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return 0;
  } else {
    return 0;
  }
  if (std::isnan(x) || x < 1) return 0;
  if (x >= 2147483647.0) return 2147483647;
  return static_cast<int64_t>(x);
}

std::optional<Time> parseClockForWindow(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return std::nullopt;
  if (auto v = clockOf(t, true)) return v;
  return clockOf(t, false);
}

std::optional<ParsedConfig> parseConfig(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v || !(v->is_object() || v->is_null())) return std::nullopt;
  const nlohmann::json obj = v->is_null() ? nlohmann::json::object() : std::move(*v);

  Result<> r;
  ParsedConfig out;
  std::string fromPolicy = firstText(obj, {"policy", "playlistCadencePattern"}, r);
  std::string top = firstText(obj, {"playlistCadencePattern"}, r);
  std::string cadence = firstText(obj, {"cadence"}, r);
  out.cadence = !fromPolicy.empty() ? fromPolicy : !top.empty() ? top : cadence;

  std::optional<bool> enabled;
  std::string start, end;
  if (const auto* w = json::Member(obj, "commercialWindow"); w != nullptr && !w->is_null()) {
    if (!w->is_object()) {
      r = FailCode(ErrorCode::Invalid, "field commercialWindow: cannot decode {} into an object", w->type_name());
    } else {
      if (const auto* e = json::Member(*w, "enabled"); e != nullptr && !e->is_null()) {
        bool b = false;
        if (auto d = json::Decode(*e, b); !d && r) r = d;
        enabled = b;
      }
      if (r) r = json::Field(*w, "start", start);
      if (r) r = json::Field(*w, "end", end);
    }
  }
  if (!r) return std::nullopt;
  if (!start.empty() || !end.empty()) {
    core::CommercialWindow cw = core::DefaultCommercialWindow();
    if (enabled) cw.Enabled = *enabled;
    if (auto t = parseClockForWindow(start)) cw.Start = *t;
    if (auto t = parseClockForWindow(end)) cw.End = *t;
    out.window = cw;
  }

  // The zone is read apart: a malformed zone member must not cost the rest.
  Result<> zr;
  std::string meta = firstText(obj, {"meta", "timezone"}, zr);
  if (!zr) meta.clear();
  Result<> pr;
  std::string player = firstText(obj, {"player", "timezone"}, pr);
  if (!pr) player.clear();
  out.zone = !meta.empty() ? meta : player;
  return out;
}

Result<ServerIdentity> parseServerIdentity(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v) return Fail(v.error());
  if (!(v->is_object() || v->is_null())) return FailCode(ErrorCode::Invalid, "config is {}, not an object", v->type_name());
  ServerIdentity id;
  if (v->is_null()) return id;
  const nlohmann::json* p = json::Member(*v, "player");
  if (p == nullptr || p->is_null()) return id;
  if (!p->is_object()) return FailCode(ErrorCode::Invalid, "field player: cannot decode {} into an object", p->type_name());
  for (auto r : {json::Field(*p, "lojaId", id.StoreID), json::Field(*p, "lojaName", id.StoreName),
                 json::Field(*p, "redeId", id.NetworkID), json::Field(*p, "redeName", id.NetworkName)}) {
    if (!r) return Wrap("field player", r.error());
  }
  return id;
}

bool identityRebound(const ServerIdentity& before, const ServerIdentity& after) {
  if (before.StoreID != 0 && after.StoreID != 0 && before.StoreID != after.StoreID) return true;
  return before.NetworkID != 0 && after.NetworkID != 0 && before.NetworkID != after.NetworkID;
}

bool shouldReloadBoundPayloads(const ServerIdentity& before, const ServerIdentity& after) {
  if (after.StoreID == 0) return false;
  return before.StoreID == 0 || identityRebound(before, after);
}

}  // namespace radio
