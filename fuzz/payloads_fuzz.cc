// libFuzzer target: the decoders of what the server's messages carry, each
// called directly so the fuzzer reaches deep into one at a time: data
// payloads (configuration, playlists, the media list, the store identity,
// branding owner), signed server pushes, the replies of speech and rewrite
// calls, and the server address a push or the page may give.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "serverlink/data_payload.h"
#include "serverlink/endpoint.h"
#include "protocol/mediafile.h"
#include "serverlink/server_calls.h"
#include "serverlink/server_push.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace radio;
  auto [which, text] = fuzz::Select(data, size, 10);
  switch (which) {
    case 0:
      if (auto files = parseFiles(text)) {
        for (const auto& f : *files) (void)f.ID;
      }
      break;
    case 1:
      (void)parsePlaylists(text);
      break;
    case 2:
      (void)parseConfig(text);
      (void)parseClockForWindow(text);
      break;
    case 3:
      if (auto id = parseServerIdentity(text)) (void)identityRebound(ServerIdentity{}, *id);
      break;
    case 4:
      (void)payloadDeviceUID(text);
      (void)snapshotBelongsTo("uid-fuzz-1", text, "uid-fuzz-1");
      (void)usableDataPayload("files", "uid-fuzz-1", text);
      break;
    case 5:
      // A data message keeps the raw bytes of its "data" member.
      (void)rawObjectMember(text, "data");
      break;
    case 6:
      if (auto push = parseServerPush(text)) {
        (void)verifyServerPush(panelPushKeys(), "uid-fuzz-1", push->push);
      }
      break;
    case 7:
      (void)parseSynthCallReply(text);
      break;
    case 8:
      (void)parseRewriteCallReply(text);
      break;
    case 9:
      (void)parseDeviceURL(text);
      (void)pushURLValid(text);
      break;
  }
  return 0;
}
