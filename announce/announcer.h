#pragma once

// The announcer: puts one announcement at a time on the air over the music
// (a desk-panel clip, audio from a URL, a spoken call). Each announcement
// claims the player's busy flag, publishes its stages, ducks the music,
// may play the chime, plays as the player's overlay, ramps the music back,
// and records a play-log row, application events and a history entry.
//
// Threads: the play operations run on the task of a remote command and
// block it for the whole announcement; the readers (Stage, Text, Class,
// Elapsed) are called from any task. `mu_` is a leaf lock: never held
// while calling the player, the panel, the database or the stage hook.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "announce/desk_panel.h"
#include "announce/tts.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "playback/output_clock.h"
#include "playback/player.h"
#include "serverlink/http_client.h"
#include "storage/radiolog.h"
#include "storage/store.h"

namespace radio {

// Audio from a URL, as a remote command asks for it.
struct remotePlayItem {
  std::string label;  // "Anúncio" when the command has none
  std::string url;
  std::string source;    // as remoteSource gives it
  std::string recordID;  // only for "OFERTA" and "AVISO"
  std::optional<bool> chime;
};

inline constexpr int64_t kRemoteAudioLimit = 12582912;  // 12 MiB
inline constexpr Duration kRemoteAudioTimeout = std::chrono::seconds(60);
inline constexpr Duration kOverlaySlotWait = std::chrono::seconds(60);

class Announcer {
public:
  // Any of them may be absent; without a player every operation fails.
  Announcer(std::shared_ptr<Player> player, std::shared_ptr<TTS> tts, std::shared_ptr<Store> store);

  // Wiring, before any announcement.
  void SetOnStage(std::function<void()> hook);
  void SetTrace(RadioLog trace);
  // The client remote audio is fetched with (default: the relay transport, 60 s).
  void SetHTTPClient(httpClient client);

  std::string Stage();
  std::string Text();
  // The class label of what is on the air ("" when idle).
  std::string Class();
  double Elapsed();

  Result<> PlayDeskApp(const Context& ctx, DeskPanel* desk, std::string_view buttonId, std::optional<bool> chime);
  Result<> PlayRemoteURL(const Context& ctx, DeskPanel* desk, remotePlayItem item);
  // The caller holds the player (hold) and unholds afterwards. Answers the
  // lower-case hexadecimal SHA-256 of the audio that played.
  Result<std::string> speakLocked(const Context& ctx, DeskPanel* desk, std::string_view kind,
                                  std::string_view callText, std::optional<bool> chime, std::string_view speech,
                                  std::string_view replayRef, bool serverOnly);

  Result<> hold(std::string_view stage, std::string_view text);
  void unhold();
  void set(std::string_view stage, std::string_view text);
  void setItem(std::string_view kind, std::string_view source);
  void logCallEnd(std::string_view kind, std::string_view callText, const std::optional<Error>& err,
                  int64_t durationMs);
  // The duck factor for a level factor: the spot level while a commercial
  // is on the air.
  double duckLevel(double factor);

  std::shared_ptr<Player> player() const { return player_; }
  std::shared_ptr<Store> store() const { return store_; }

private:
  using timePoint = OutputClock::time_point;
  void fireStage();
  // The player's clock, so that the announcer's times and the play log's agree.
  OutputClock& clock();
  // A child of ctx whose cancel unhold calls; `restart` sets started to now.
  Context beginWork(const Context& ctx, std::optional<std::string_view> text, bool restart,
                    std::optional<std::string_view> stage, CancelFunc* cancel);
  std::optional<timePoint> startedAt();
  int64_t durationMs();
  // Decides and, when wanted and it opens, returns the chime stream.
  std::unique_ptr<ByteSource> openChime(DeskPanel* desk, std::optional<bool> fromCommand,
                                        std::optional<bool> fromButton);
  bool chimeWanted(std::optional<bool> fromCommand, std::optional<bool> fromButton);
  Result<std::vector<uint8_t>> fetchRemote(const Context& ctx, const remotePlayItem& item, bool* cut);
  void event(std::string_view level, std::string_view category, std::string_view name, std::string_view message,
             int64_t fileId, std::string_view fileName, const nlohmann::json& fields);

  std::shared_ptr<Player> player_;
  std::shared_ptr<TTS> tts_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<OutputClock> steady_;
  RadioLog trace_;
  std::optional<httpClient> http_;

  std::mutex mu_;
  std::function<void()> onStage_;
  std::optional<CancelFunc> cancel_;
  std::string stage_;
  std::string text_;
  std::optional<timePoint> started_;
  std::string kind_;
  std::string source_;
};

std::shared_ptr<Announcer> NewAnnouncer(std::shared_ptr<Player> player, std::shared_ptr<TTS> tts,
                                        std::shared_ptr<Store> store);

// Waits while the player forbids an overlay (an exact-time, event or live
// item on the air), polling every 200 ms up to `longest`.
Result<> waitOverlaySlot(const Context& ctx, Player* player, OutputClock& clock, Duration longest);

}  // namespace radio
