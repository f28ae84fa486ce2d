// start_fixture: an installation that starts with a stored programme and a
// filled media cache, for timing the radio's start (scripts/bench-start).
//
//   start_fixture <install folder> <media count> <audio file>
//
// Makes the install's folders, device identity and radio.db as the program
// would, stores a programme bound to that identity (one playlist of music,
// commercials allowed all day), and caches the audio file once per media ID
// (1 to count) as the download would: an encrypted container under
// state/media/<id>/<md5>.qvr with its media_cache row. The program found
// beside the folder's BrisvaneRadio later opens all of it with its own key.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "storage/app_paths.h"
#include "storage/container.h"
#include "storage/device_uid.h"
#include "storage/digest.h"
#include "storage/keys.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "start_fixture: %s\n", what.c_str());
  return 1;
}

int run(const std::string& root, int count, const std::string& audioPath) {
  auto audio = ReadFile(audioPath);
  if (!audio) return fail("read " + audioPath + ": " + audio.error().Text());
  const std::string md5 = md5Hex(*audio);

  auto paths = resolveAppPathsFor(root + "/BrisvaneRadio");
  if (!paths) return fail(paths.error().Text());
  auto uid = loadOrCreateUID(paths->identity, false);
  if (!uid) return fail(uid.error().Text());
  const Key key = exeMasterKey();
  auto opened = openRadioDB(paths->state, key);
  if (!opened) return fail(opened.error().Text());
  RadioDB& db = *opened->db;
  db.SetDeviceUID(*uid);

  const std::string zone = "America/Sao_Paulo";
  nlohmann::json config{{"player", {{"uuid", *uid}, {"lojaId", 1}, {"lojaName", "Loja Bench"}, {"redeId", 2},
                                    {"redeName", "Rede Bench"}, {"timezone", zone}}},
                        {"meta", {{"timezone", zone}}},
                        {"commercialWindow", {{"enabled", true}, {"start", "00:00:00"}, {"end", "23:59:59"}}}};
  nlohmann::json playlist{
      {"playlists",
       {{{"id", 1},
         {"active", true},
         {"templates", {{{"id", 1}, {"order", 1}, {"kind", "music"}, {"percentual", 100}}}}}}}};
  nlohmann::json items = nlohmann::json::array();
  std::vector<MediaRow> rows;
  for (int id = 1; id <= count; ++id) {
    const std::string name = fmt::format("{}.mp3", id);
    items.push_back({{"id", id},
                     {"kind", "music"},
                     {"filename", name},
                     {"url", "http://127.0.0.1:1/media/" + name},
                     {"checksum", md5},
                     {"tags", nlohmann::json::array()}});
    const std::string folder = fmt::format("{}/media/{}", paths->state, id);
    const std::string path = fmt::format("{}/{}.qvr", folder, md5);
    if (auto made = MakeDirs(folder); !made) return fail(made.error().Text());
    BytesReader in(*audio);
    if (auto w = writeContainer(path, in, key, md5, identityFromFile(id, md5, name, ""), kMediaContainerLimit); !w) {
      return fail(w.error().Text());
    }
    rows.push_back({.FileID = id, .Checksum = md5, .MD5 = md5, .Path = path, .Integrity = "valid"});
  }
  if (auto r = db.Caches().UpsertMediaRows(rows); !r) return fail(r.error().Text());
  const std::vector<std::pair<std::string, nlohmann::json>> pushes{
      {"config", config}, {"playlist", playlist}, {"files", {{"items", items}}}};
  for (const auto& [endpoint, payload] : pushes) {
    if (auto r = db.Server().PutSnapshot(endpoint, "bench-" + endpoint, payload.dump(), *uid); !r) {
      return fail(endpoint + ": " + r.error().Text());
    }
  }
  db.Close();
  std::printf("%s: %d media of %zu bytes, device %s\n", root.c_str(), count, audio->size(), uid->c_str());
  return 0;
}

}  // namespace
}  // namespace radio

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: start_fixture <install folder> <media count> <audio file>\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  if (count <= 0) return radio::fail("media count must be above 0");
  return radio::run(argv[1], count, argv[3]);
}
