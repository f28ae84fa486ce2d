// The operations the page may call, by name, with their arguments read from
// the page's JSON.

#include "announce/tts.h"
#include "internal/base/unicode.h"
#include "serverlink/radio_sync.h"
#include "shell/app.h"
#include "storage/app_paths.h"
#include "storage/history.h"
#include "storage/settings.h"

namespace radio {

namespace {

const nlohmann::json& arg(const nlohmann::json& args, size_t i) {
  static const nlohmann::json none;
  return i < args.size() ? args[i] : none;
}

// The page's form of a settings record; anything else is refused.
Result<Config> configArg(std::string_view op, const nlohmann::json& v) {
  if (!v.is_object()) return Fail(invalidArgument(op));
  auto c = DecodeConfig(v.dump());
  if (!c) return Fail(invalidArgument(op));
  return *c;
}

}  // namespace

bool App::SetChimeEnabled(bool on) {
  if (!store) return on;
  Config patch;
  patch.ChimeEnabled = on;
  return store->Patch(patch).ChimeOn();
}

std::string App::ServerURL() { return sync ? sync->socketURL() : currentWSURL(); }

std::string App::SetServerURL(std::string_view url) { return sync ? sync->setDeviceURL(url) : "locked"; }

nlohmann::json App::CacheStatus(const nlohmann::json& items) {
  Config cfg = store ? store->Config() : Config{};
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) {
    std::string category = item.value("category", "");
    std::string speechText = item.value("speech", "");
    std::string voice;
    if (cfg.Voices) {
      auto it = cfg.Voices->find(category);
      if (it != cfg.Voices->end()) voice = it->second;
    }
    auto [key, cached] = tts ? tts->Cached(speechText, voice, cfg.ModelID)
                                : std::pair<std::string, bool>(hashOf(speechText, voice, cfg.ModelID), false);
    out.push_back({{"hash", key}, {"cached", cached}});
  }
  return out;
}

void App::onPageCall(std::string method, nlohmann::json args, pageBridge::reply done) {
  if (!bridge) {
    done(Fail(Error("programa encerrando", ErrorCode::Unavailable)));
    return;
  }
  bridge->Call(std::move(method), std::move(args), std::move(done));
}

// Binds every operation of the page to this application. The bridge runs
// them on its workers, several at a time; each reaches only services that
// lock for themselves.
void bindPageOperations(App& app, pageBridge& b) {
  using json = nlohmann::json;
  App* a = &app;
  auto value = [](auto fn) {
    return [fn](const json& args) -> Result<json> { return json(fn(args)); };
  };
  auto patch = [a](std::string_view op, const json& v, auto fill) -> Result<json> {
    Config p;
    if (!fill(p, v)) return Fail(invalidArgument(op));
    return configJSON(a->store ? a->store->Patch(p) : Config{});
  };

  b.Bind("Bootstrap", value([a](const json&) { return a->Bootstrap(); }));
  b.Bind("Timeline", value([a](const json&) { return a->Timeline(); }));
  b.Bind("DeskRequest", [a](const json& args) -> Result<json> {
    if (!arg(args, 0).is_string()) return Fail(invalidArgument("DeskRequest"));
    return a->DeskRequest(arg(args, 0).get<std::string>(), arg(args, 1));
  });
  b.Bind("SetChimeEnabled", [a](const json& args) -> Result<json> {
    if (!arg(args, 0).is_boolean()) return Fail(invalidArgument("SetChimeEnabled"));
    return json(a->SetChimeEnabled(arg(args, 0).get<bool>()));
  });
  b.Bind("ServerURL", value([a](const json&) { return a->ServerURL(); }));
  b.Bind("SetServerURL", [a](const json& args) -> Result<json> {
    if (!arg(args, 0).is_string()) return Fail(invalidArgument("SetServerURL"));
    return json(a->SetServerURL(arg(args, 0).get<std::string>()));
  });
  b.Bind("DebugReport", value([a](const json&) { return a->DebugReport(); }));
  b.Bind("NetworkTest", value([a](const json&) { return a->NetworkTest(); }));
  b.Bind("DeskAppUI", value([a](const json&) { return a->deskView(); }));
  b.Bind("ChimeEnabled", value([a](const json&) { return a->ChimeEnabled(); }));
  b.Bind("Version", value([](const json&) { return std::string(appVersion); }));
  b.Bind("DeviceUID", value([a](const json&) { return a->uid; }));
  b.Bind("CacheCount", value([a](const json&) { return a->catalog ? a->catalog->Count() : 0; }));
  b.Bind("StreamURL", value([a](const json&) { return a->player ? a->player->StreamURL() : ""; }));
  b.Bind("Status", value([a](const json&) { return a->player ? a->player->Status() : ""; }));
  b.Bind("IsMuted", value([a](const json&) { return a->player && a->player->Muted(); }));
  b.Bind("IsPlaying", value([a](const json&) { return a->player && a->player->IsPlaying(); }));
  b.Bind("IsLoading", value([a](const json&) { return a->player && a->player->Loading(); }));
  b.Bind("ElapsedSeconds", value([a](const json&) { return a->player ? a->player->ElapsedSeconds() : 0; }));
  b.Bind("Levels", value([a](const json&) { return a->player ? a->player->Levels() : std::vector<double>(); }));
  b.Bind("Volume", value([a](const json&) { return a->volumePercent(); }));
  b.Bind("SaveConfig", [a](const json& args) -> Result<json> {
    auto c = configArg("SaveConfig", arg(args, 0));
    if (!c) return Fail(c.error());
    return configJSON(a->store ? a->store->Patch(*c) : Config{});
  });
  b.Bind("SaveVoices", [patch](const json& args) {
    return patch("SaveVoices", arg(args, 0), [](Config& p, const json& v) {
      if (!v.is_object()) return false;
      p.Voices = v.get<std::map<std::string, std::string>>();
      return true;
    });
  });
  b.Bind("SaveVignette", [patch](const json& args) {
    return patch("SaveVignette", arg(args, 0), [](Config& p, const json& v) {
      if (!v.is_string()) return false;
      p.Vignette = v.get<std::string>();
      return true;
    });
  });
  b.Bind("SaveVignetteEnabled", [patch](const json& args) {
    return patch("SaveVignetteEnabled", arg(args, 0), [](Config& p, const json& v) {
      if (!v.is_object()) return false;
      p.VignetteEnabled = v.get<std::map<std::string, bool>>();
      return true;
    });
  });
  b.Bind("SaveDuckLevel", [a](const json& args) -> Result<json> {
    const json& v = arg(args, 0);
    if (!v.is_number()) return Fail(invalidArgument("SaveDuckLevel"));
    // The level is stored as given, 0 and out-of-range values included.
    int level = v.is_number_integer() ? static_cast<int>(v.get<int64_t>()) : static_cast<int>(v.get<double>());
    return configJSON(a->store ? a->store->SetDuckLevel(level) : Config{});
  });
  b.Bind("Config", value([a](const json&) { return configJSON(a->store ? a->store->Config() : Config{}); }));
  b.Bind("History", value([a](const json&) {
    return json::parse(encodeHistory(a->store ? a->store->History() : std::vector<HistoryItem>{}));
  }));
  b.Bind("Voices", [](const json&) -> Result<json> { return Fail(Error("lista de vozes no servidor")); });
  b.Bind("CacheStatus", [a](const json& args) -> Result<json> {
    const json& items = arg(args, 0);
    if (!items.is_array()) return Fail(invalidArgument("CacheStatus"));
    for (const auto& i : items) {
      if (!i.is_object()) return Fail(invalidArgument("CacheStatus"));
    }
    return a->CacheStatus(items);
  });
  b.Bind("Health", value([a](const json&) {
    size_t n = a->store ? a->store->History().size() : 0;
    return json{{"cachedAudios", n}, {"announcements", n}};
  }));
}

}  // namespace radio
