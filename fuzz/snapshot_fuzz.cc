// libFuzzer target: what the program reads back from its own files at start
// is outside input too (a damaged disk, an older program): the server
// snapshots kept in radio.db, through the same restore the program runs
// before its server answers, and the settings, the announcement history
// and the report queues' stored lists.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "playback/programhub.h"
#include "serverlink/restore.h"
#include "storage/history.h"
#include "storage/radio_db.h"
#include "storage/report_queues.h"
#include "storage/settings.h"
#include "testing/test_key.h"

namespace {

constexpr std::string_view kUID = "uid-fuzz-1";
constexpr std::string_view kEndpoints[] = {"config", "playlist", "files", "desktopBranding"};

std::shared_ptr<radio::RadioDB> database() {
  static std::shared_ptr<radio::RadioDB> db = [] {
    auto opened = radio::openRadioDB(radio::fuzz::RunDir() / "state", radio::testing::TestKey());
    if (!opened) std::abort();
    opened->db->SetDeviceUID(std::string(kUID));
    return opened->db;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace radio;
  auto [which, text] = fuzz::Select(data, size, 7);
  if (which < 4) {
    auto db = database();
    // A fresh hash each time: the database keeps one row per endpoint and
    // skips a payload whose hash it already holds.
    static uint64_t n = 0;
    const std::string hash = std::to_string(++n);
    if (!db->Server().PutSnapshot(kEndpoints[which], hash, text, kUID)) return 0;
    auto hub = NewProgramHub();
    (void)hydrateProgram(db.get(), hub.get(), [](std::string_view) {}, kUID);
    (void)storedFiles(db.get(), kUID);
    return 0;
  }
  switch (which) {
    case 4:
      (void)DecodeConfig(text);
      break;
    case 5:
      (void)decodeHistory(text);
      break;
    case 6:
      (void)decodeStringSlice(text);
      break;
  }
  return 0;
}
