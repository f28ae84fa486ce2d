#include "shell/debug_report.h"

#include <chrono>

#include "internal/base/exe.h"
#include "internal/base/unicode.h"
#include "internal/update/selfupdate.h"
#include "announce/desk_app.h"
#include "serverlink/endpoint.h"
#include "serverlink/radio_sync.h"
#include "serverlink/redact.h"
#include "serverlink/relay_net.h"
#include "shell/app.h"
#include "storage/app_paths.h"

namespace radio {

namespace {

constexpr auto kIPLookupLimit = std::chrono::seconds(3);
constexpr int64_t kIPReplyCap = 64;

// The machine's own architecture in the names Go gives them, which the
// server already knows.
std::string archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

nlohmann::json debugReportBase(const std::string& wsURL, const std::string& publicIP) {
  return {
      {"appVersion", std::string(appVersion)},
      {"os", "linux"},
      {"arch", archName()},
      // Server URLs may carry a user and password (a lab override); support
      // reads the report aloud and pastes it into tickets.
      {"wsURL", redactURL(wsURL)},
      {"publicIP", publicIP},
      {"unregistered", true},
      {"cacheByKind", nlohmann::json::object()},
  };
}

std::string lookupPublicIP(std::string_view url, const std::string& caFile) {
  // Deliberately not the relay transport: the answer must be the shop's
  // own address as the internet sees it.
  auto net = std::make_shared<relayNet>(relayNetOptions{.caFile = caFile});
  httpClient client = net->client(kIPLookupLimit);
  auto resp = client.Get(Context::Background(), url);
  if (!resp || (*resp)->Status >= 300) return "";
  (*resp)->SetLimit(kIPReplyCap);
  auto body = (*resp)->ReadAll();
  if (!body) return "";
  std::string ip(TrimSpace(*body));
  if (ip.empty() || ip.find_first_of(" \n\t<>") != std::string::npos) return "";
  return ip;
}

std::string App::currentWSURL() {
  std::string def = hosts.defaultEndpoint.empty() ? std::string(defaultEndpoint()) : hosts.defaultEndpoint;
  return staticEndpoint(installPath, "active", def).URL;
}

std::map<std::string, int64_t> App::cacheByKind() {
  std::map<std::string, int64_t> out;
  if (!catalog) return out;
  int64_t total = catalog->Count();
  out["total"] = total;
  int64_t counted = 0;
  if (hub) {
    auto snap = hub->Snapshot();
    if (snap.media) {
      for (const auto& m : *snap.media) {
        if (!catalog->HasID(m.ID)) continue;
        out[m.Kind.empty() ? "music" : m.Kind]++;
        counted++;
      }
    }
  }
  if (total - counted > 0) out["outros"] = total - counted;
  return out;
}

App::programInfo App::programDebug() {
  programInfo out;
  if (!hub) return out;
  auto snap = hub->Snapshot();
  out.cadence = snap.cadence.Pattern();
  if (!snap.window.Enabled) {
    out.commercialWindow = "desligada";
  } else {
    out.commercialWindow = hourMinute(snap.window.Start) + "-" + hourMinute(snap.window.End);
  }
  if (snap.playlists) {
    for (const auto& p : *snap.playlists) {
      std::string line = p.ID.empty() ? "(sem id)" : p.ID;
      line += p.Active ? " ativa" : " inativa";
      if (!p.Templates.empty()) {
        std::string labels;
        for (const auto& t : p.Templates) {
          std::string label = !t.ID.empty() && t.ID != t.Kind ? t.ID + "/" + t.Kind : t.Kind;
          if (!t.Tags.empty()) {
            std::string tags;
            for (const auto& tag : t.Tags) tags += (tags.empty() ? "" : ",") + tag;
            label += "[" + tags + "]";
          }
          labels += (labels.empty() ? "" : ", ") + label;
        }
        line += " " + labels;
      }
      out.playlists.push_back(std::move(line));
    }
  }
  return out;
}

std::string App::debugDir() { return trace.Dir(); }

nlohmann::json App::DebugReport() {
  nlohmann::json r = debugReportBase(currentWSURL(), lookupPublicIP(hosts.ipEchoURL, hosts.caFile));
  if (sync) r["wsURL"] = redactURL(sync->endpoint().URL);
  r["deviceUid"] = uid;
  r["installPath"] = installPath;
  r["startedAt"] = FormatRFC3339(Time::FromUnix(startedAt.UnixSeconds()).UTC());
  r["unregistered"] = playerUnregistered();
  r["debugDir"] = player ? debugDir() : "";
  r["cacheByKind"] = cacheByKind();
  auto prog = programDebug();
  r["cadence"] = prog.cadence;
  r["commercialWindow"] = prog.commercialWindow;
  r["playlists"] = prog.playlists.empty() ? nlohmann::json(nullptr) : nlohmann::json(prog.playlists);
  if (player) {
    r["playing"] = player->IsPlaying();
    r["wanted"] = player->Wanted();
    r["muted"] = player->Muted();
    r["volume"] = volumePercent();
    auto [kind, title] = player->NowPlaying();
    r["nowKind"] = kind;
    r["nowTitle"] = title;
  }
  if (rdb) {
    auto id = rdb->Server().LoadServerIdentity();
    r["storeId"] = id.StoreID;
    r["storeName"] = id.StoreName;
    r["networkId"] = id.NetworkID;
    r["networkName"] = id.NetworkName;
  }
  if (deskApp) {
    auto [ready, total] = deskApp->Sync();
    r["deskappReady"] = ready;
    r["deskappTotal"] = total;
  }
  if (selfUpdate) {
    auto [phase, version] = selfUpdate->UI();
    r["updatePhase"] = phase;
    r["updateVersion"] = version;
  }
  return r;
}

}  // namespace radio
