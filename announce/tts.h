#pragma once

// The speech cache: the audio of spoken calls, synthesised by the server and
// kept as encrypted containers under state/tts, keyed by what was said, by
// which voice and which model. Entries are never evicted; a bad one is
// removed when read and synthesised again.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "serverlink/http_client.h"
#include "serverlink/server_calls.h"
#include "storage/container.h"
#include "storage/radio_db.h"

namespace radio {

class RadioSync;

// The synthesis service: the server turns a text into an audio URL and the
// audio's MD5.
class synthRemote {
public:
  virtual ~synthRemote() = default;
  virtual Result<synthAudio> SynthCall(const Context& ctx, std::string_view speech, std::string_view voiceId,
                                       std::string_view modelId) = 0;
};

// The session as the synthesis service.
std::shared_ptr<synthRemote> sessionSynth(std::shared_ptr<RadioSync> sync);

// What GetServer gives: the audio, its cache key, and the URL it came from
// ("" when it came from the cache).
struct ttsAudio {
  std::vector<uint8_t> Audio;
  std::string Key;
  std::string URL;
};

inline constexpr int64_t kTTSMaxBytes = kSpeechContainerLimit;  // 20 MiB
inline constexpr Duration kTTSDownloadLimit = std::chrono::seconds(45);
inline constexpr std::string_view kTTSOfflineMarker = "tts_offline.marker";

// Safe from any thread. `mu` guards only the synthesis service and is never
// held across a synthesis, a download or file work.
class TTS {
public:
  TTS(std::shared_ptr<RadioDB> rdb, std::string dir, ContainerKey master, httpClient client);

  // Cached audio when verified, else synthesised by the server, downloaded,
  // checked and cached.
  Result<ttsAudio> GetServer(std::string_view speech, std::string_view voice, std::string_view model);
  // The key, and whether verified audio is cached (a bad entry is removed).
  std::pair<std::string, bool> Cached(std::string_view speech, std::string_view voice, std::string_view model);
  void SetRemote(std::shared_ptr<synthRemote> remote);

  std::string pathFor(std::string_view key) const;
  // The audio of a good entry; nothing for a miss, which is never an error.
  std::optional<std::vector<uint8_t>> readVerified(std::string_view key);
  Result<ttsAudio> fetchRemote(std::string_view key, std::string_view speech, std::string_view voice,
                               std::string_view model);
  Result<std::vector<uint8_t>> downloadTTS(std::string_view url);
  Result<> storeAudio(std::string_view key, const std::vector<uint8_t>& audio, std::string_view expectedMD5,
                      std::string_view source);

private:
  std::shared_ptr<RadioDB> rdb_;
  std::string dir_;
  ContainerKey master_;
  httpClient client_;
  std::mutex mu_;
  std::shared_ptr<synthRemote> remote_;
};

// The cache over the process's relay transport.
std::shared_ptr<TTS> NewTTS(std::shared_ptr<RadioDB> rdb, std::string dir, ContainerKey master);

// Lower-case hexadecimal SHA-256 of "speech|voice|model".
std::string hashOf(std::string_view speech, std::string_view voice, std::string_view model);

// A URL the speech and remote-audio downloads accept: http or https with a host.
bool httpURLWithHost(std::string_view url);

// True while <folder>/tts_offline.marker exists and is not a folder: calls
// are then spoken as typed, without asking the server to rewrite them.
bool ttsOfflineForced(std::string_view folder);

}  // namespace radio
