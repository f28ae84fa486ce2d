#pragma once

// A shop's programme as the fake server hands it to a radio: the store's
// settings, one playlist of music with a spot every third item ("MMC"), and
// its media as MP3 files on the plain file host.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_server.h"

namespace radio::programmetest {

// One medium of the programme: its id, kind ("music", "spot") and audio.
struct medium {
  int64_t id = 0;
  std::string kind;
  std::vector<uint8_t> mp3;
};

// Writes each medium under `folder`, serves it at /media/<id>.mp3 from the
// file host `listener` (plain HTTP unless told) and answers the radio's data
// requests with the programme; the programme is also pushed to the radio at
// once.
inline void serveProgramme(testing::FakeServer& server, const std::string& uid, const std::string& folder,
                           const std::vector<medium>& media, std::string_view listener = "http") {
  nlohmann::json items = nlohmann::json::array();
  std::filesystem::create_directories(folder);
  for (const medium& m : media) {
    const std::string name = std::to_string(m.id) + ".mp3";
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(m.mp3.data()), static_cast<std::streamsize>(m.mp3.size()));
    const std::string urlPath = "/media/" + name;
    auto added = server.AddFile({{"path", urlPath}, {"file", path}});
    ASSERT_TRUE(added) << added.error().Text();
    items.push_back({{"id", m.id},
                     {"kind", m.kind},
                     {"filename", name},
                     {"url", server.FileURL(listener, urlPath)},
                     {"checksum", (*added)["md5"]},
                     {"tags", nlohmann::json::array()}});
  }
  const std::string zone = "America/Sao_Paulo";
  nlohmann::json config{{"player", {{"uuid", uid}, {"lojaId", 1}, {"lojaName", "Loja Teste"}, {"redeId", 2},
                                    {"redeName", "Rede Teste"}, {"timezone", zone}}},
                        {"meta", {{"timezone", zone}}},
                        {"policy", {{"playlistCadencePattern", "MMC"}}},
                        {"commercialWindow", {{"enabled", true}, {"start", "00:00:00"}, {"end", "23:59:59"}}}};
  nlohmann::json playlist{{"playlists",
                           {{{"id", 1},
                             {"active", true},
                             {"templates",
                              {{{"id", 1}, {"order", 1}, {"kind", "music"}, {"percentual", 100}},
                               {{"id", 2}, {"order", 2}, {"kind", "spot"}, {"percentual", 100}}}}}}}};
  std::map<std::string, nlohmann::json> pushes{{"config", config}, {"playlist", playlist}, {"files", {{"items", items}}}};
  nlohmann::json replies;
  for (auto& [endpoint, data] : pushes) {
    replies["getData:" + endpoint] =
        nlohmann::json::array({{{"type", "dataResponse"}, {"endpoint", endpoint}, {"data", data}}});
  }
  ASSERT_TRUE(server.Script({{"replies", replies}}));
  for (const char* endpoint : {"config", "playlist", "files"}) {
    ASSERT_TRUE(server.Send(replies[std::string("getData:") + endpoint][0]));
  }
}

}  // namespace radio::programmetest
