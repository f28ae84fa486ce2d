#pragma once

// The announcements on real parts: a player into a null output, the
// database, the settings store, the speech cache over the fake server's
// file host, and a small desk panel holding real MP3 clips.

#include <cmath>
#include <condition_variable>
#include <ostream>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "announce/announcer.h"
#include "announce/desk_panel.h"
#include "announce/tts.h"
#include "playback/audio_fixtures_test.h"
#include "playback/paced_output.h"
#include "playback/player_rig_test.h"
#include "serverlink/relay_net.h"
#include "testing/fake_server.h"
#include "testing/test_key.h"

namespace radio::announcetest {

using namespace std::chrono_literals;

// Time that jumps to whatever a sleeper waits for: ramps and polls take no
// real time. `onSleep` runs on the sleeping thread, outside the clock's lock.
class jumpClock : public OutputClock {
public:
  time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool SleepUntil(time_point t, std::stop_token stop) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      if (now_ < t) now_ = t;
      hook = onSleep;
    }
    if (hook) hook();
    return !stop.stop_requested();
  }
  std::function<void()> onSleep;  // set before the announcement starts

private:
  std::mutex mu_;
  time_point now_{};
};

// A clip whose bytes are held back until the test opens the gate: the
// announcement waits on the air, in its "No ar" stage.
class gate {
public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool reached() {
    std::lock_guard lock(mu_);
    return reached_;
  }
  void arrive() {
    std::lock_guard lock(mu_);
    reached_ = true;
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool reached_ = false;
};

class gatedBytes : public ByteSource {
public:
  gatedBytes(std::unique_ptr<ByteSource> inner, std::shared_ptr<gate> g) : inner_(std::move(inner)), g_(std::move(g)) {}
  Result<size_t> ReadAt(std::span<uint8_t> buffer, int64_t offset) override {
    g_->arrive();
    g_->wait();
    return inner_->ReadAt(buffer, offset);
  }
  int64_t Size() override { return inner_->Size(); }
  Result<> Close() override { return inner_->Close(); }

private:
  std::unique_ptr<ByteSource> inner_;
  std::shared_ptr<gate> g_;
};

inline std::vector<uint8_t> toneMP3(double seconds, double hz = 440, double amplitude = 0.5) {
  return audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{hz, seconds, amplitude}}));
}

// A desk panel of buttons with one clip each, a chime, a voice and lists.
class testPanel : public DeskPanel {
public:
  struct button {
    deskButtonInfo info;
    std::vector<uint8_t> clip;
    deskClipRecord record;
    std::optional<Error> notReady;
    std::optional<Error> openFails;
    std::shared_ptr<gate> held;  // when set, the clip waits for it
  };

  Result<> ClipReady(std::string_view id) override {
    std::lock_guard lock(mu);
    auto it = buttons.find(std::string(id));
    if (it == buttons.end()) return Fail("botão não encontrado");
    if (it->second.notReady) return Fail(*it->second.notReady);
    return {};
  }
  deskButtonInfo Button(std::string_view id) override {
    std::lock_guard lock(mu);
    auto it = buttons.find(std::string(id));
    return it == buttons.end() ? deskButtonInfo{} : it->second.info;
  }
  Result<openedButtonClip> OpenButtonClip(std::string_view id) override {
    std::lock_guard lock(mu);
    auto& b = buttons.at(std::string(id));
    if (b.openFails) return Fail(*b.openFails);
    std::unique_ptr<ByteSource> stream = MemoryBytes(b.clip);
    if (b.held) stream = std::make_unique<gatedBytes>(std::move(stream), b.held);
    return openedButtonClip{std::move(stream), b.info.Label.empty() ? std::string(id) : b.info.Label, b.record};
  }
  void RememberClipPick(std::string_view id, std::string_view clip) override {
    std::lock_guard lock(mu);
    picks.emplace_back(std::string(id) + "=" + std::string(clip));
  }
  Result<std::unique_ptr<ByteSource>> OpenChime() override {
    std::lock_guard lock(mu);
    ++chimeOpens;
    if (chime.empty()) return Fail("sem chime");
    return MemoryBytes(chime);
  }
  std::string VoiceID() override {
    std::lock_guard lock(mu);
    return voice;
  }
  bool AllowsCall(std::string_view kind) override {
    std::lock_guard lock(mu);
    return !refusedCalls.contains(std::string(kind));
  }
  callResult BuildCall(std::string_view kind, const callValueMap& values) override {
    std::lock_guard lock(mu);
    return buildCall ? buildCall(kind, values) : callResult{};
  }
  void RememberCallPick(std::string_view key, int index) override {
    std::lock_guard lock(mu);
    callPicks[std::string(key)] = index;
  }
  listMap Lists() override {
    std::lock_guard lock(mu);
    return merged;
  }
  listMap ServerLists() override {
    std::lock_guard lock(mu);
    return server;
  }
  void fire() override { ++fired; }

  std::mutex mu;
  std::map<std::string, button> buttons;
  std::vector<uint8_t> chime;
  int chimeOpens = 0;
  std::vector<std::string> picks;
  std::string voice;
  std::set<std::string> refusedCalls;
  std::function<callResult(std::string_view, const callValueMap&)> buildCall;
  std::map<std::string, int> callPicks;
  listMap merged, server;
  std::atomic<int> fired{0};
};

// The settings of the tests: ducking to 30 %, 400 ms down and 800 ms up.
inline std::shared_ptr<Store> settingsAt(const std::string& dir) {
  Config defaults;
  defaults.DuckLevel = 30;
  defaults.FadeDownMs = 400;
  defaults.FadeUpMs = 800;
  auto s = loadStore(dir, defaults);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? std::shared_ptr<Store>(std::move(*s)) : nullptr;
}

// What the stage hook saw: each stage with its text and the music's duck
// factor at that moment.
struct stageSeen {
  std::string stage, text;
  double duck = 0;
  // The ramp's arithmetic lands near its target, not on it.
  bool operator==(const stageSeen& o) const {
    return stage == o.stage && text == o.text && std::abs(duck - o.duck) < 1e-9;
  }
  friend void PrintTo(const stageSeen& s, std::ostream* os) {
    *os << "{" << s.stage << ", " << s.text << ", " << s.duck << "}";
  }
};

struct rig {
  playertest::rig base;
  std::shared_ptr<jumpClock> clock = std::make_shared<jumpClock>();
  std::shared_ptr<Player> player;
  std::shared_ptr<Store> store;
  std::shared_ptr<TTS> tts;
  std::shared_ptr<Announcer> announcer;
  testPanel panel;
  std::mutex seenMu;
  std::vector<stageSeen> seen;

  // `pacedOutput`: the output plays in real time; otherwise it runs as
  // fast as it can on the jumping clock.
  explicit rig(bool pacedOutput = false) {
    player = base.make(NewNullDevice(pacedOutput ? SteadyOutputClock() : std::shared_ptr<OutputClock>(clock)));
    player->SetClock(clock);
    player->Play();  // switched on; no task runs, so nothing else plays
    store = settingsAt(base.dir / "state");
    std::filesystem::create_directories(base.dir / "state/tts");
    announcer = NewAnnouncer(player, nullptr, store);
    announcer->SetTrace(base.trace);
    announcer->SetOnStage([this] {
      std::lock_guard lock(seenMu);
      seen.push_back({announcer->Stage(), announcer->Text(), player->DuckFactor()});
    });
  }
  ~rig() {
    announcer.reset();
    player.reset();
  }

  // The speech cache and remote audio over the fake server.
  void useServer(testing::FakeServer& fake) {
    auto net = std::make_shared<relayNet>(relayNetOptions{.publicDomain = "localhost", .caFile = fake.CAFile()});
    tts = std::make_shared<TTS>(base.db, base.dir / "state/tts", testing::TestKey(3), net->client(Duration{0}));
    announcer = NewAnnouncer(player, tts, store);
    announcer->SetTrace(base.trace);
    announcer->SetHTTPClient(net->client(kRemoteAudioTimeout));
    announcer->SetOnStage([this] {
      std::lock_guard lock(seenMu);
      seen.push_back({announcer->Stage(), announcer->Text(), player->DuckFactor()});
    });
  }

  void addButton(const std::string& id, std::string label, std::vector<uint8_t> clip, int64_t fileId = 0) {
    testPanel::button b;
    b.info.Label = std::move(label);
    b.info.FileID = fileId;
    b.clip = std::move(clip);
    b.record = {id + "-v1", "c0ffee", fileId};
    panel.buttons[id] = std::move(b);
  }

  std::vector<stageSeen> stages() {
    std::lock_guard lock(seenMu);
    return seen;
  }
  std::vector<std::string> stageNames() {
    std::vector<std::string> out;
    for (auto& s : stages()) out.push_back(s.stage);
    return out;
  }
  // The duck factor while the announcement was on the air.
  double duckOnAir() {
    for (auto& s : stages())
      if (s.stage == "No ar") return s.duck;
    return -1;
  }
  std::vector<AppEventRow> events() { return base.db->Queues().ListAppEvents(); }
  std::vector<std::string> eventNames() {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.Event);
    return out;
  }
  nlohmann::json details(const std::string& name) {
    for (auto& e : events())
      if (e.Event == name) return nlohmann::json::parse(e.Details);
    return nullptr;
  }

  // Puts an item of this kind on the air, as the player task would.
  void onAir(std::string kind, core::SelectionSource src = core::SelectionSource::MusicTemplate) {
    core::MediaSchedule m;
    m.ID = "77";
    m.Kind = std::move(kind);
    PlayerTestPeer::SetOnAir(*player, std::make_shared<const core::Decision>(playertest::decisionOf(m, src, 1)));
  }
};

}  // namespace radio::announcetest
