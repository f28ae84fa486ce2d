#include "announce/announcer.h"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "serverlink/relay_net.h"
#include "serverlink/remote.h"
#include "storage/digest.h"

namespace radio {

namespace {

using namespace std::chrono_literals;

constexpr Duration kSlotPoll = 200ms;

// A level in percent as a factor; outside 0..100 it would raise the music
// above its own level or below silence.
double levelFactor(int percent) { return std::clamp(percent, 0, 100) / 100.0; }

std::string_view asText(const std::vector<uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::string hostOf(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return "";
  return std::string(u->encoded_host());
}

// Runs on every way out of the scope unless dropped.
class onExit {
public:
  explicit onExit(std::function<void()> f) : f_(std::move(f)) {}
  ~onExit() {
    if (f_) f_();
  }
  onExit(const onExit&) = delete;
  onExit& operator=(const onExit&) = delete;

private:
  std::function<void()> f_;
};

}  // namespace

Announcer::Announcer(std::shared_ptr<Player> player, std::shared_ptr<TTS> tts, std::shared_ptr<Store> store)
    : player_(std::move(player)), tts_(std::move(tts)), store_(std::move(store)), steady_(SteadyOutputClock()) {}

std::shared_ptr<Announcer> NewAnnouncer(std::shared_ptr<Player> player, std::shared_ptr<TTS> tts,
                                        std::shared_ptr<Store> store) {
  return std::make_shared<Announcer>(std::move(player), std::move(tts), std::move(store));
}

void Announcer::SetOnStage(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onStage_ = std::move(hook);
}
void Announcer::SetTrace(RadioLog trace) { trace_ = std::move(trace); }
void Announcer::SetHTTPClient(httpClient client) { http_ = std::move(client); }

OutputClock& Announcer::clock() {
  if (player_ && player_->Clock()) return *player_->Clock();
  return *steady_;
}

// ---- read side ----

std::string Announcer::Stage() {
  std::lock_guard lock(mu_);
  return stage_;
}

std::string Announcer::Text() {
  std::lock_guard lock(mu_);
  return text_;
}

std::string Announcer::Class() {
  std::string kind, source;
  {
    std::lock_guard lock(mu_);
    kind = kind_;
    source = source_;
  }
  if (kind.empty()) return "";
  return playClass(kind, source, {});
}

double Announcer::Elapsed() {
  auto s = startedAt();
  if (!s) return 0;
  return std::chrono::duration<double>(clock().Now() - *s).count();
}

// ---- claiming and releasing the player ----

void Announcer::fireStage() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = onStage_;
  }
  if (hook) hook();
}

Result<> Announcer::hold(std::string_view stage, std::string_view text) {
  if (!player_) return Fail("sem player");
  if (!player_->Wanted()) return Fail(errRadioOff());
  if (!player_->TryBusy()) return Fail(errAnnouncementBusy());
  {
    std::lock_guard lock(mu_);
    started_ = clock().Now();
    stage_ = stage;
    if (!text.empty()) text_ = text;
  }
  fireStage();
  return {};
}

void Announcer::unhold() {
  if (!player_) return;
  // The busy flag stays taken during the ramp: a command arriving now is
  // refused rather than ducking music that is still coming back.
  if (store_) player_->RampDuck(1.0, store_->Config().FadeUpMs);
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lock(mu_);
    stage_.clear();
    text_.clear();
    started_.reset();
    kind_.clear();
    source_.clear();
    cancel = std::exchange(cancel_, std::nullopt);
  }
  if (cancel) (*cancel)();
  player_->SetBusy(false);
  fireStage();
}

void Announcer::set(std::string_view stage, std::string_view text) {
  {
    std::lock_guard lock(mu_);
    stage_ = stage;
    if (!text.empty()) text_ = text;
  }
  fireStage();
}

void Announcer::setItem(std::string_view kind, std::string_view source) {
  std::lock_guard lock(mu_);
  kind_ = kind;
  source_ = source;
}

Context Announcer::beginWork(const Context& ctx, std::optional<std::string_view> text, bool restart,
                             std::optional<std::string_view> stage, CancelFunc* cancel) {
  auto [child, cf] = WithCancel(ctx);
  *cancel = cf;
  std::lock_guard lock(mu_);
  cancel_ = cf;
  if (restart) started_ = clock().Now();
  if (text) text_ = *text;
  if (stage) stage_ = *stage;
  return child;
}

std::optional<Announcer::timePoint> Announcer::startedAt() {
  std::lock_guard lock(mu_);
  return started_;
}

int64_t Announcer::durationMs() {
  auto s = startedAt();
  if (!s) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock().Now() - *s).count();
}

// ---- ducking, overlay slot, chime ----

double Announcer::duckLevel(double factor) {
  if (player_ && player_->activeIsCommercial()) {
    std::optional<int> spot = store_ ? store_->Config().SpotDuckLevel : std::nullopt;
    return spot ? levelFactor(*spot) : 0;
  }
  return factor;
}

Result<> waitOverlaySlot(const Context& ctx, Player* player, OutputClock& clock, Duration longest) {
  if (player == nullptr || !player->overlayBlocked()) return {};
  const auto deadline = clock.Now() + longest;
  while (player->overlayBlocked()) {
    if (clock.Now() > deadline) return Fail(errOverlayTimeout());
    clock.SleepUntil(clock.Now() + kSlotPoll, ctx.StopToken());
    if (ctx.Done()) return Fail(ctx.Err());
  }
  return {};
}

bool Announcer::chimeWanted(std::optional<bool> fromCommand, std::optional<bool> fromButton) {
  if (fromCommand) return *fromCommand;
  if (fromButton) return *fromButton;
  if (store_) return store_->Config().ChimeOn();
  return true;
}

std::unique_ptr<ByteSource> Announcer::openChime(DeskPanel* desk, std::optional<bool> fromCommand,
                                                 std::optional<bool> fromButton) {
  if (desk == nullptr || !chimeWanted(fromCommand, fromButton)) return nullptr;
  auto opened = desk->OpenChime();
  // Without its chime the announcement still goes on.
  if (!opened) return nullptr;
  return std::move(*opened);
}

void Announcer::event(std::string_view level, std::string_view category, std::string_view name,
                      std::string_view message, int64_t fileId, std::string_view fileName,
                      const nlohmann::json& fields) {
  if (!player_ || !player_->DB()) return;
  player_->DB()->Queues().LogEvent(level, category, name, message, fileId, fileName, &fields);
}

// ---- desk-panel clip ----

Result<> Announcer::PlayDeskApp(const Context& ctx, DeskPanel* desk, std::string_view buttonId,
                                std::optional<bool> chime) {
  if (desk == nullptr) return Fail("sem deskapp");
  if (auto ready = desk->ClipReady(buttonId); !ready) return ready;
  if (auto held = hold("Aguardando", buttonId); !held) return held;
  onExit release([this] { unhold(); });
  setItem("deskapp", "DESKAPP");
  CancelFunc cancel;
  Context actx = beginWork(ctx, std::nullopt, false, std::nullopt, &cancel);
  onExit stop([cancel] { cancel(); });

  if (auto slot = waitOverlaySlot(actx, player_.get(), clock(), kOverlaySlotWait); !slot) return slot;

  const Config cfg = store_ ? store_->Config() : Config{};
  const deskButtonInfo button = desk->Button(buttonId);
  const double duck = duckLevel(levelFactor(button.DuckLevel.value_or(cfg.DuckLevel)));
  const bool chimeOn = chimeWanted(chime, button.Chime);

  set("Abaixando a música", buttonId);
  player_->RampDuck(duck, cfg.FadeDownMs);
  if (actx.Done()) return Fail(actx.Err());

  if (auto bell = openChime(desk, chime, button.Chime)) {
    set("Ding-dong", buttonId);
    auto played = player_->PlayMP3(actx, std::move(bell));
    if (!played && !played.error().Is(ErrorCode::Canceled)) return played;
  }
  if (actx.Done()) return Fail(actx.Err());

  const bool radioOn = player_->Wanted();
  auto clip = desk->OpenButtonClip(buttonId);
  std::string label = clip ? clip->Label : (button.Label.empty() ? std::string(buttonId) : button.Label);
  deskClipRecord record = clip ? clip->Clip : deskClipRecord{};
  const int64_t fileId = record.FileID != 0 ? record.FileID : button.FileID;

  event("info", "deskapp", "button.click", buttonId, fileId, label,
        {{"buttonId", buttonId},
         {"label", label},
         {"fileId", fileId},
         {"checksum", record.Checksum},
         {"variantId", record.ID},
         {"chime", chimeOn},
         {"duck", duck},
         {"radioOn", radioOn}});
  if (!clip) {
    event("error", "deskapp", "button.fail", clip.error().Text(), fileId, buttonId, {{"buttonId", buttonId}});
    return Fail(clip.error());
  }

  set("No ar", label);
  auto played = player_->PlayMP3(actx, std::move(clip->Stream));
  const int64_t ms = durationMs();
  player_->enqueueOverlayLog("deskapp", "DESKAPP", label, std::to_string(fileId), buttonId, startedAt(),
                             played.has_value());
  if (!played) {
    const bool cut = played.error().Is(ErrorCode::Canceled);
    event("error", "deskapp", cut ? "button.cut" : "button.fail", played.error().Text(), fileId, label,
          {{"durationMs", ms}});
    return played;
  }
  event("info", "deskapp", "button.ok", label, fileId, label, {{"durationMs", ms}, {"variantId", record.ID}});
  desk->RememberClipPick(buttonId, record.ID);
  if (store_) store_->AddHistory("deskapp", label, buttonId);
  return {};
}

// ---- audio from a URL ----

Result<std::vector<uint8_t>> Announcer::fetchRemote(const Context& ctx, const remotePlayItem& item, bool* cut) {
  if (!http_) http_ = netClient(kRemoteAudioTimeout);
  auto resp = http_->Get(ctx, item.url);
  if (!resp) return Fail(resp.error());
  if ((*resp)->Status >= 300) return Failf("download anúncio: HTTP {}", (*resp)->Status);
  // One byte past the cap tells a cut body from one that fits exactly.
  (*resp)->SetLimit(kRemoteAudioLimit + 1);
  auto body = (*resp)->ReadAll();
  if (!body) return Fail(body.error());
  *cut = static_cast<int64_t>(body->size()) > kRemoteAudioLimit;
  if (*cut) body->resize(static_cast<size_t>(kRemoteAudioLimit));
  return std::vector<uint8_t>(body->begin(), body->end());
}

Result<> Announcer::PlayRemoteURL(const Context& ctx, DeskPanel* desk, remotePlayItem item) {
  if (!player_) return Fail("sem player");
  if (item.url.empty()) return Fail(codedErr(ErrorCode::Invalid, Error("url vazia")));
  // Only the web's own schemes: a command must not make the radio read
  // local files or speak other protocols.
  if (!httpURLWithHost(item.url)) {
    return Fail(codedErr(ErrorCode::Invalid, Error(fmt::format("url inválida: {}", item.url))));
  }
  if (auto held = hold("Baixando anúncio", item.label); !held) return held;
  onExit release([this] { unhold(); });
  setItem("deskapp", item.source);
  CancelFunc cancel;
  Context actx = beginWork(ctx, item.label, true, std::nullopt, &cancel);
  onExit stop([cancel] { cancel(); });

  bool cut = false;
  auto body = fetchRemote(actx, item, &cut);
  if (!body) return Fail(body.error());
  const size_t received = body->size();

  const Config cfg = store_ ? store_->Config() : Config{};
  const double duck = duckLevel(levelFactor(cfg.DuckLevel));
  set("Abaixando a música", item.label);
  player_->RampDuck(duck, cfg.FadeDownMs);
  if (actx.Done()) return Fail(actx.Err());

  if (auto bell = openChime(desk, item.chime, std::nullopt)) {
    IgnoreError(player_->PlayMP3(actx, std::move(bell)));  // the announcement matters, not its chime
  }

  set("No ar", item.label);
  auto played = player_->PlayMP3(actx, MemoryBytes(std::move(*body)));
  player_->enqueueOverlayLog("deskapp", item.source, item.label, "0", item.recordID, startedAt(),
                             played.has_value());
  if (!played) return played;
  if (cut) {
    // The server is told "played", as ever; the shop's records say what
    // was left out.
    event("error", "deskapp", "overlay.truncated", item.label, 0, item.label,
          {{"url", item.url}, {"limitBytes", kRemoteAudioLimit}, {"playedBytes", received}});
    trace_.Event("announce.remote_cut", {{"url", item.url}, {"limitBytes", kRemoteAudioLimit}});
  }
  if (store_) store_->AddHistory("deskapp", item.label, item.url);
  return {};
}

// ---- spoken call ----

void Announcer::logCallEnd(std::string_view kind, std::string_view callText, const std::optional<Error>& err,
                           int64_t ms) {
  if (!player_ || !player_->DB()) return;
  if (err) {
    const bool cut = err->Is(ErrorCode::Canceled);
    event("error", "call", cut ? "call.cut" : "call.fail", err->Text(), 0, callText,
          {{"kind", kind}, {"durationMs", ms}});
    return;
  }
  event("info", "call", "call.ok", callText, 0, callText, {{"kind", kind}, {"durationMs", ms}});
}

Result<std::string> Announcer::speakLocked(const Context& ctx, DeskPanel* desk, std::string_view kind,
                                           std::string_view callText, std::optional<bool> chime,
                                           std::string_view speech, std::string_view replayRef, bool serverOnly) {
  if (!player_) return Fail("sem player");
  const std::string source = "CALL_" + std::string(kind);
  setItem("call", source);
  if (!player_->Wanted()) {
    logCallEnd(kind, callText, errRadioOff(), 0);
    return Fail(errRadioOff());
  }
  std::string voice = desk != nullptr ? desk->VoiceID() : "";
  Config cfg = store_ ? store_->Config() : Config{};
  if (voice.empty() && cfg.Voices) {
    auto it = cfg.Voices->find(std::string(kind));
    if (it != cfg.Voices->end()) voice = it->second;
  }
  if (voice.empty()) {
    Error e("sem voz no servidor");
    logCallEnd(kind, callText, e, 0);
    return Fail(e);
  }
  CancelFunc cancel;
  Context actx = beginWork(ctx, callText, true, "Gerando chamada...", &cancel);
  onExit stop([cancel] { cancel(); });
  cfg = store_ ? store_->Config() : Config{};
  set("Gerando chamada...", callText);

  // Only the server's voice exists here: there is no local speech engine.
  (void)serverOnly;
  Result<ttsAudio> audio = tts_ ? tts_->GetServer(speech, voice, cfg.ModelID) : Fail("sem tts");
  if (!audio) {
    Error e = codedErr(ErrorCode::Unavailable, audio.error().Wrap("voz do servidor"));
    event("error", "call", "call.synth_fail", e.Text(), 0, callText, {{"kind", kind}, {"voiceId", voice}});
    logCallEnd(kind, callText, e, 0);
    return Fail(e);
  }
  nlohmann::json ok{{"kind", kind}, {"hash", audio->Key}, {"voiceId", voice}};
  if (std::string host = hostOf(audio->URL); !host.empty()) ok["host"] = host;
  event("info", "call", "call.synth_ok", callText, 0, callText, ok);

  const double duck = duckLevel(levelFactor(cfg.DuckLevel));
  set("Abaixando a música", callText);
  player_->RampDuck(duck, cfg.FadeDownMs);
  if (actx.Done()) {
    logCallEnd(kind, callText, actx.Err(), 0);
    return Fail(actx.Err());
  }
  if (auto bell = openChime(desk, chime, std::nullopt)) {
    set("Ding-dong", callText);
    IgnoreError(player_->PlayMP3(actx, std::move(bell)));  // the call matters, not its chime
  }
  if (actx.Done()) {
    logCallEnd(kind, callText, actx.Err(), 0);
    return Fail(actx.Err());
  }

  set("No ar", callText);
  const std::string sum = sha256Hex(asText(audio->Audio));
  auto played = player_->PlayOverlay(actx, std::move(audio->Audio));
  const int64_t ms = durationMs();
  player_->enqueueOverlayLog("call", source, callText, "0", replayRef, startedAt(), played.has_value());
  if (!played) {
    logCallEnd(kind, callText, played.error(), ms);
    return Fail(played.error());
  }
  logCallEnd(kind, callText, std::nullopt, ms);
  if (store_) store_->AddHistory(kind, callText, speech);
  return sum;
}

}  // namespace radio
