// Remote commands carried out by the application, and the device status.

#include "shell/remote_exec.h"

#include <charconv>
#include <cmath>

#include "internal/base/unicode.h"
#include "internal/update/offer.h"
#include "internal/update/selfupdate.h"
#include "serverlink/radio_sync.h"
#include "serverlink/remote.h"
#include "shell/app.h"
#include "storage/bootlog.h"

namespace radio {

namespace {

nlohmann::json invalidFrame(std::string text) {
  return nlohmann::json{{"ok", false}, {"code", "invalid"}, {"error", std::move(text)}};
}

std::string textMember(const nlohmann::json& cmd, const char* key) {
  auto it = cmd.find(key);
  if (it == cmd.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::optional<bool> boolMember(const nlohmann::json& cmd, const char* key) {
  auto it = cmd.find(key);
  if (it == cmd.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string withoutSpace(std::string_view s) { return std::string(TrimSpace(s)); }

}  // namespace

std::string anyString(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "";
    case nlohmann::json::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d))) {
        return std::to_string(static_cast<int64_t>(d));
      }
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::string:
      return withoutSpace(v.get<std::string>());
    default:
      return withoutSpace(v.dump());
  }
}

std::map<std::string, std::string> stringMap(const nlohmann::json& v) {
  std::map<std::string, std::string> out;
  if (!v.is_object()) return out;
  bool allText = true;
  for (const auto& [k, e] : v.items()) allText = allText && e.is_string();
  for (const auto& [k, e] : v.items()) {
    std::string s = anyString(e);
    if (!allText && s.empty()) continue;
    out[k] = std::move(s);
  }
  return out;
}

bool asBool(const nlohmann::json& v) {
  if (v.is_number_float()) return v.get<double>() != 0;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s == "true" || s == "1";
  }
  return false;
}

std::optional<double> asFloat(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

callServices App::callParts() {
  callServices s;
  s.ctx = ctx;
  s.player = player;
  s.store = store;
  s.announcer = announcer;
  s.rdb = rdb;
  s.desk = desk.get();
  s.installPath = installPath;
  useSession(s, sync);
  return s;
}

Result<spokenCall> App::announceCall(std::string_view kind, const callValueMap& values, std::optional<bool> chime) {
  return radio::announceCall(callParts(), kind, values, chime);
}

void App::learnCallValues(std::string_view kind, const callValueMap& values) {
  radio::learnCallValues(callParts(), kind, values);
}

nlohmann::json App::applyRemote(const nlohmann::json& cmd) {
  const std::string type = cmd.is_object() ? textMember(cmd, "type") : "";
  if (type == "remoteSet") {
    if (!player) return {{"ok", false}, {"code", "unavailable"}, {"error", "sem player"}};
    if (cmd.contains("muted")) player->SetMuted(asBool(cmd["muted"]));
    if (cmd.contains("volume")) {
      if (auto v = asFloat(cmd["volume"])) player->SetMaster(*v / 100);
    }
    // In this order, so that "paused" decides over "wanted".
    if (auto wanted = boolMember(cmd, "wanted")) {
      paused = !*wanted;
      *wanted ? player->Play() : player->Stop();
    }
    if (auto p = boolMember(cmd, "paused")) {
      paused = *p;
      *p ? player->Stop() : player->Play();
    }
    return {{"ok", true}, {"state", deskStatus()}};
  }
  if (type == "remotePlay") {
    std::string what = textMember(cmd, "play");
    if (what.empty()) what = textMember(cmd, "kind");
    const std::optional<bool> chime = boolMember(cmd, "chime");
    if (!announcer) return remoteFail(Error("sem player"));
    if (what == "call") {
      const std::string kind = withoutSpace(textMember(cmd, "kind"));
      if (kind.empty()) return invalidFrame("tipo de chamada vazio");
      if (kind == "livre") return invalidFrame("chamada livre recusada");
      auto spoken = announceCall(kind, stringMap(cmd.value("values", nlohmann::json())), chime);
      if (!spoken) return remoteFail(spoken.error());
      return {{"ok", true}, {"text", spoken->text}, {"audioSha256", spoken->audioSHA256}};
    }
    if (what == "deskapp") {
      std::string id = textMember(cmd, "buttonId");
      if (id.empty()) id = textMember(cmd, "id");
      if (auto r = announcer->PlayDeskApp(ctx, desk.get(), id, chime); !r) return remoteFail(r.error());
      return {{"ok", true}};
    }
    if (what == "overlay") {
      remotePlayItem item;
      item.label = textMember(cmd, "label");
      if (item.label.empty()) item.label = "Anúncio";
      item.url = textMember(cmd, "url");
      item.source = remoteSource(cmd);
      if (item.source == "OFERTA" || item.source == "AVISO") item.recordID = withoutSpace(textMember(cmd, "recordId"));
      item.chime = chime;
      if (auto r = announcer->PlayRemoteURL(ctx, desk.get(), std::move(item)); !r) return remoteFail(r.error());
      return {{"ok", true}};
    }
    return invalidFrame(fmt::format("play desconhecido: {}", what));
  }
  if (type == "remoteStatus") return {{"ok", true}, {"state", deskStatus()}};
  return invalidFrame("tipo desconhecido");
}

nlohmann::json App::deskStatus() {
  ServerIdentity id;
  if (rdb) id = rdb->Server().LoadServerIdentity();
  std::pair<std::string, std::string> now;
  if (player) now = player->NowPlaying();
  std::pair<int64_t, int64_t> deskSync{0, 0};
  if (desk) deskSync = desk->SyncCounts();
  std::pair<std::string, std::string> updateUI;
  if (selfUpdate) updateUI = selfUpdate->UI();

  nlohmann::json m;
  m["appVersion"] = appVersion;
  m["os"] = update::kOS;
  m["playerType"] = clientKind();
  m["arch"] = update::kArch;
  m["installPath"] = installPath;
  m["startedAt"] = FormatRFC3339(Time::FromUnix(startedAt.UnixSeconds(), 0, Zone::UTC()));
  m["playing"] = player ? player->IsPlaying() : false;
  m["wanted"] = player ? player->Wanted() : false;
  m["muted"] = player ? player->Muted() : false;
  m["volume"] = player ? static_cast<int64_t>(player->Master() * 100) : 0;
  m["nowKind"] = now.first;
  m["nowTitle"] = now.second;
  m["stage"] = announcer ? announcer->Stage() : "";
  m["airText"] = announcer ? announcer->Text() : "";
  m["busy"] = player ? player->Busy() : false;
  m["cacheCount"] = catalog ? catalog->Count() : 0;
  m["cacheFailed"] = 0;
  m["deskappReady"] = deskSync.first;
  m["deskappTotal"] = deskSync.second;
  m["updatePhase"] = updateUI.first;
  m["updateVersion"] = updateUI.second;
  m["storeId"] = id.StoreID;
  m["storeName"] = id.StoreName;
  m["networkId"] = id.NetworkID;
  m["networkName"] = id.NetworkName;
  return m;
}

}  // namespace radio
