#include "shell/page_hooks.h"


namespace radio {

nlohmann::json emptyDeskAppUI() {
  return {
      {"available", false},
      {"voice", {{"voiceId", ""}, {"name", ""}}},
      {"chime", {{"id", ""}, {"url", ""}, {"checksum", ""}, {"durationSec", 0}}},
      {"buttons", nlohmann::json::array()},
      {"accent", ""},
      {"lists", nlohmann::json::object()},
      {"calls", nlohmann::json::array()},
      {"ofertaEnabled", false},
      {"avisosEnabled", false},
      {"deskRequests", false},
      {"modules",
       {{"oferta", false}, {"avisos", false}, {"alertas", false}, {"colaborador", false}, {"veiculo", false}}},
      {"avisoPlayOnce", false},
  };
}

}  // namespace radio
