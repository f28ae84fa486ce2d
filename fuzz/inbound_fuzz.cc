// libFuzzer target: any text the server sends over the WebSocket goes through
// the session's dispatcher exactly as the reader task hands it over, with a
// real database and programme hub behind it. No connection is open, so
// nothing is sent and no download starts (the session has no catalog).

#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/base/context.h"
#include "playback/programhub.h"
#include "serverlink/radio_sync.h"
#include "storage/radio_db.h"
#include "testing/test_key.h"

namespace {

constexpr std::string_view kUID = "uid-fuzz-1";

struct session {
  std::shared_ptr<radio::RadioDB> db;
  std::shared_ptr<radio::ProgramHub> hub = radio::NewProgramHub();
  std::unique_ptr<radio::RadioSync> sync;

  session() {
    const auto& dir = radio::fuzz::RunDir();
    auto opened = radio::openRadioDB(dir / "state", radio::testing::TestKey());
    if (!opened) std::abort();
    db = opened->db;
    db->SetDeviceUID(std::string(kUID));
    // The public domain names no host a fuzzed message could make the
    // session reach; only loopback would be dialled.
    auto net = std::make_shared<radio::relayNet>(radio::relayNetOptions{.publicDomain = "localhost"});
    sync = std::make_unique<radio::RadioSync>(std::string(kUID), nullptr, hub, db, nullptr, nullptr, nullptr,
                                              radio::RadioLog{}, radio::linkOptions{.net = net});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Destroyed at exit, before the libraries it uses close: the session
  // joins the tasks a message started (an event stored, a command run)
  // instead of leaving them to meet a torn-down crypto library.
  static session s;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)s.sync->handle(radio::Context::Background(), nullptr, text);
  return 0;
}
