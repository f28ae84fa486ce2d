#include "protocol/mediafile.h"

#include "internal/base/json.h"
#include "internal/base/unicode.h"

namespace radio {

Result<ServerMediaFile> DecodeServerMediaFile(const nlohmann::json& v) {
  ServerMediaFile f;
  if (v.is_null()) return f;
  if (!v.is_object()) return FailCode(ErrorCode::Invalid, "media entry: cannot decode {} into an object", v.type_name());
  Result<> r;
  auto field = [&](std::string_view key, auto& out) {
    if (r) r = json::Field(v, key, out);
  };
  field("kind", f.Kind);
  field("id", f.ID);
  field("filename", f.Filename);
  field("url", f.URL);
  field("checksum", f.Checksum);
  field("tags", f.Tags);
  field("allowDateStart", f.AllowDateStart);
  field("allowDateEnd", f.AllowDateEnd);
  field("allowTimeStart", f.AllowTimeStart);
  field("allowTimeEnd", f.AllowTimeEnd);
  field("daysOfWeek", f.DaysOfWeek);
  field("requiredPlays", f.RequiredPlays);
  field("interruptMusic", f.InterruptMusic);
  field("priority", f.Priority);
  field("eventStartTime", f.EventStartTime);
  field("eventInstanceId", f.EventInstance);
  field("needCorrectDatetime", f.NeedCorrectDatetime);
  field("durationSec", f.DurationSec);
  if (!r) return Wrap("media entry", r.error());
  return f;
}

Result<std::vector<ServerMediaFile>> DecodeServerMediaFiles(const nlohmann::json& v) {
  std::vector<ServerMediaFile> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return FailCode(ErrorCode::Invalid, "media list: cannot decode {} into a list", v.type_name());
  out.reserve(v.size());
  for (const auto& e : v) {
    auto f = DecodeServerMediaFile(e);
    if (!f) return Fail(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

std::string payloadDeviceUID(std::string_view payload) {
  auto v = json::Parse(payload);
  if (!v) return {};
  return decodedPayloadDeviceUID(*v);
}

std::string decodedPayloadDeviceUID(const nlohmann::json& v) {
  if (!v.is_object()) return {};
  std::string top;
  std::string player;
  if (!json::Field(v, "uuid", top)) return {};
  if (const auto* p = json::Member(v, "player"); p != nullptr && !p->is_null()) {
    if (!p->is_object() || !json::Field(*p, "uuid", player)) return {};
  }
  std::string_view pick = TrimSpace(player);
  if (pick.empty()) pick = TrimSpace(top);
  return UpperSimple(pick);
}

}  // namespace radio
