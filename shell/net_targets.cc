// The network test's targets as this installation sees them.

#include <algorithm>

#include "internal/base/unicode.h"
#include "radio_shell_settings.h"
#include "serverlink/endpoint.h"
#include "serverlink/radio_sync.h"
#include "serverlink/selector.h"
#include "shell/app.h"
#include "shell/templates.h"
#include "storage/app_paths.h"

namespace radio {

namespace {

bool isHTTPS(std::string_view url) { return LowerSimple(TrimSpace(url)).starts_with("https://"); }

}  // namespace

shellHosts builtInHosts() {
  return {.mediaFileHost = RADIO_MEDIA_FILE_HOST,
          .develFileHost = RADIO_DEVEL_FILE_HOST,
          .releaseHost = RADIO_RELEASE_HOST,
          .connectivityHost = RADIO_CONNECTIVITY_HOST,
          .ipEchoURL = RADIO_IP_ECHO_URL};
}

bool App::labNetwork() { return labEndpoint(installPath).has_value(); }

std::pair<std::string, bool> App::contentProbeURL() {
  if (sync) {
    mediaList files = sync->currentFiles();
    if (files) {
      for (const auto& f : *files) {
        if (isHTTPS(f.URL)) return {f.URL, true};
      }
    }
  }
  return {"https://" + (labNetwork() ? hosts.develFileHost : hosts.mediaFileHost) + "/", false};
}

std::string App::updateProbeURL() {
  if (labNetwork()) return "https://" + hosts.develFileHost + "/desktop-radio/updates/";
  // The Linux build's artifact has no ".exe".
  return "https://" + hosts.releaseHost + "/desktop-radio/updates/" + std::string(appVersion) + "/BrisvaneRadio";
}

std::vector<netTarget> App::netTargets() {
  std::vector<netTarget> out;
  std::string wss = sync ? sync->endpoint().URL : "";
  if (wss.empty()) wss = currentWSURL();
  out.push_back({"WSS", wss, "servidor do socket em uso", nullptr, false});
  if (sync) {
    std::string direct(TrimSpace(sync->DirectURL()));
    if (!direct.empty() && direct != wss) out.push_back({"WSS direto", direct, "direto, sem relay", nullptr, false});
  }
  auto [content, synced] = contentProbeURL();
  if (synced) out.push_back({"Conteúdo", content, "download de mídia", acceptDownload, true});
  else out.push_back({"Conteúdo", content, "host do CDN (sem URL de arquivo sincronizada)", acceptAny, false});
  out.push_back({"Update", updateProbeURL(), "host do artefato de atualização", nullptr, false});
  std::string stream(TrimSpace(templates.Store.Stream));
  if (isHTTPS(stream)) out.push_back({"Áudio", stream, "stream da loja", acceptStream, true});
  out.push_back({"Controle", "https://" + hosts.connectivityHost + "/generate_204", "rede externa, não é nossa",
                 acceptControl, true});
  return out;
}

nlohmann::json App::NetworkTest() {
  std::function<nlohmann::json()> link;
  if (sync) {
    link = [s = sync] {
      nlohmann::json r = s->LinkReport();
      r["url"] = s->endpoint().URL;
      return r;
    };
  }
  return runNetworkTest(netTargets(), link, netProbeEnv{.resolve = hosts.resolve, .caFile = hosts.caFile});
}

}  // namespace radio
