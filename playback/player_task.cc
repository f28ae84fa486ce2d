
#include "core/engine.h"
#include "playback/container_bytes.h"
#include "playback/decoders.h"
#include "playback/notify_streamer.h"
#include "playback/playback_timing.h"
#include "internal/base/text.h"
#include "playback/player.h"

namespace radio {

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 200ms;       // how often a playing item is checked
constexpr auto kPassWait = 1s;      // waiting for the cache, or for the engine to choose
constexpr Duration kFirstRetry = 1s;
constexpr Duration kLongestRetry = 8s;
// How long media whose file could not be read is passed over while the
// file stays as it was; doubled with each failure in a row.
constexpr Duration kFirstMediaRetry = 30s;
constexpr Duration kLongestMediaRetry = 30min;

std::vector<core::MediaSchedule> allMedia(const ProgramSnapshot& snap) {
  return snap.media ? *snap.media : std::vector<core::MediaSchedule>{};
}

}  // namespace

bool Player::playable(const std::string& mediaID) {
  if (!catalog || !catalog->HasID(mediaID)) return false;
  auto it = failedMedia_.find(mediaID);
  if (it == failedMedia_.end()) return true;
  // A new file (downloaded again, mended by hand) starts afresh.
  if (catalog->FileStamp(mediaID) != it->second.stamp) {
    failedMedia_.erase(it);
    ++failedGen_;
    return true;
  }
  return clock_->Now() >= it->second.retryAt;
}

void Player::rememberFailedMedia(const std::string& mediaID, std::string stamp) {
  auto [it, fresh] = failedMedia_.try_emplace(mediaID);
  failedMedia& f = it->second;
  // The same file failing again waits twice as long as the last time.
  f.delay = !fresh && f.stamp == stamp ? std::min<Duration>(f.delay * 2, kLongestMediaRetry) : kFirstMediaRetry;
  f.stamp = std::move(stamp);
  f.retryAt = clock_->Now() + f.delay;
  ++failedGen_;
}

// The media of the programme whose files the catalog holds and that have
// not just failed to open, in programme order.
std::vector<core::MediaSchedule> Player::cachedMedia(const ProgramSnapshot& snap) {
  std::vector<core::MediaSchedule> out;
  if (!snap.media) return out;
  for (const auto& m : *snap.media)
    if (playable(m.ID)) out.push_back(m);
  return out;
}

void Player::setStatus(std::string_view text) {
  std::lock_guard lock(mu);
  // While playback is off, only "stopped" is shown: a task still finishing
  // an item must not make the player look alive.
  if (wanted || text == "stopped") status = std::string(text);
}

void Player::waitUntilWanted(const Context& ctx) {
  while (!Wanted() && !ctx.Done()) {
    waitAny(*clock_, std::nullopt, {wake.Token(), ctx.StopToken()});
    wake.Take();
  }
}

void Player::Run(const Context& ctx) {
  Duration retry = kFirstRetry;
  for (;;) {
    if (ctx.Done()) {
      setStatus("stopped");
      return;
    }
    if (!Wanted()) {
      setStatus("stopped");
      waitUntilWanted(ctx);
      retry = kFirstRetry;
      continue;
    }
    setStatus("connecting");
    Result<> r = playOnce(ctx);
    if (ctx.Done()) {
      setStatus("stopped");
      return;
    }
    if (!Wanted()) {
      setStatus("stopped");
      continue;
    }
    // Every item is followed by a pause; failures in a row back off up to
    // 8 s so a broken programme never spins.
    setStatus("reconnect");
    if (r) retry = kFirstRetry;
    bool timerEnded = waitAny(*clock_, clock_->Now() + retry, {wake.Token(), ctx.StopToken()});
    if (ctx.Done()) {
      setStatus("stopped");
      return;
    }
    if (!timerEnded) wake.Take();
    if (retry < kLongestRetry) retry *= 2;
  }
}

Result<std::unique_ptr<ByteSource>> Player::openScheduled(const Context& c) {
  if (!hub || !catalog) return Fail("open track: no programme or catalog");
  for (;;) {
    if (c.Done()) return Fail(c.Err());
    ProgramSnapshot snap = hub->Snapshot();
    std::vector<core::MediaSchedule> programme = allMedia(snap);

    {
      auto [state, gen] = coreForCall();
      if (state.Playback.Active) {
        setCoreAt(gen, core::RecoverAfterColdStartCore(hub->Now(), programme, std::move(state)));
      }
    }

    std::vector<core::MediaSchedule> cached = cachedMedia(snap);

    if (upd && upd->TryHandoff()) {
      Stop();
      return Fail(c.Err());
    }

    if (cached.empty()) {
      setStatus("waiting-cache");
      if (!waitAny(*clock_, clock_->Now() + kPassWait, {c.StopToken()})) return Fail(c.Err());
      continue;
    }

    Time now = hub->Now();
    core::EligibilityContext ec{now, snap.window, hub->ClockTrusted()};
    std::vector<core::PlaylistSchedule> playlists = snap.playlists ? *snap.playlists : std::vector<core::PlaylistSchedule>{};
    auto [state, gen] = coreForCall();
    auto [next, decision] = core::Advance(playlists, cached, snap.cadence, std::move(state), ec, programme);
    // The bound programme was dropped while the engine worked: its choice
    // belongs to a state that no longer exists.
    if (!setCoreAt(gen, std::move(next))) continue;

    if (!decision) {
      setStatus("idle");
      {
        std::lock_guard lock(mu);
        track.clear();
      }
      if (!waitAny(*clock_, clock_->Now() + kPassWait, {c.StopToken()})) return Fail(c.Err());
      continue;
    }

    trace_.Decision(&*decision, snap.cadence, snap.window, now, static_cast<int64_t>(cached.size()),
                    catalog->Count());

    std::string stamp = catalog->FileStamp(decision->Media.ID);
    auto opened = catalog->OpenAndVerify(decision->Media.ID);
    if (!opened) {
      const std::string& text = opened.error().Text();
      // A file proven bad is gone from the catalog; one that could not be
      // read now stays and is tried again later.
      const bool deleted = containerProvenBad(opened.error()) || opened.error().Is(ErrorCode::NotFound);
      const char* action = deleted ? "deleted-advance" : "kept-retry-later";
      trace_.Outcome("playback.fail_before_start", &*decision, core::PlaybackOutcome::Failed,
                     {{"error", text}, {"action", action}});
      if (rdb) {
        nlohmann::json details = {{"kind", decision->Media.Kind}, {"action", action}};
        rdb->Queues().LogEvent("error", "playback", "playback.fail_before_start", text, DecimalID(decision->Media.ID),
                      decision->Media.Filename, &details);
      }
      auto [st, g] = coreForCall();
      setCoreAt(g, core::FailBeforeStart(decision->Reservation.ID, hub->Now(), allMedia(hub->Snapshot()),
                                         std::move(st)));
      // Passed over until its file changes or its pause ends, also when it
      // failed its check and could not be deleted: otherwise the same file
      // would be chosen, fail and be logged again and again.
      rememberFailedMedia(decision->Media.ID, std::move(stamp));
      // A file that was removed is no longer offered: the next item follows
      // without a pause. Any other failure backs off as every failure does.
      if (deleted) continue;
      return Fail(opened.error());
    }
    if (failedMedia_.erase(decision->Media.ID) > 0) ++failedGen_;

    {
      std::lock_guard lock(mu);
      // The bound programme was dropped while the item was opened: it
      // belongs to no programme any more and must never go on the air.
      if (coreGen != gen) continue;
      track = decision->Media.Filename.empty() ? opened->name : decision->Media.Filename;
      active = std::make_shared<const core::Decision>(std::move(*decision));
      activeGen = gen;
    }
    return ContainerBytes(std::move(opened->reader));
  }
}

Result<> Player::playOnce(const Context& ctx) {
  auto [c, cancel] = WithCancel(ctx);
  {
    std::lock_guard lock(mu);
    sessionCancel = cancel;
    // Switched off between the task's check and here: nothing may start.
    if (!wanted) cancel();
  }
  struct cancelOnReturn {
    CancelFunc f;
    ~cancelOnReturn() { f(); }
  } guard{cancel};

  auto stream = openScheduled(c);
  if (!stream) return Fail(stream.error());

  auto dec = NewMP3Decoder(std::move(*stream));
  if (!dec) {
    failActiveBeforeStart();
    return Fail(dec.error());
  }
  std::shared_ptr<Decoder> decoder = std::move(*dec);
  int fileRate = decoder->SampleRate();
  std::shared_ptr<meter> m = newMeter(decoder);
  auto done = std::make_shared<doneSignal>();

  Result<> opened;
  uint64_t outGen = 0;
  std::stop_token lostToken;
  {
    std::lock_guard lock(mu);
    // Switched off or cancelled since the choice: Stop has already emptied
    // the radio slot, so the item must not go in now, not even for a buffer.
    if (!wanted || c.Done()) {
      opened = Fail(c.Done() ? c.Err() : Error("playback switched off", ErrorCode::Canceled));
    } else {
      opened = ensureSpeakerLocked(fileRate);
    }
    if (opened) {
      auto matched = matchSpeakerRate(m, fileRate, sampleRate);
      if (!matched) {
        opened = Fail(matched.error());
      } else {
        fileSampleRate = fileRate;
        decodedSamples = decoder->Length();
        didResample = matched->second;
        itemMeter = m;
        applyGainLocked();
        mix->setRadio(std::make_shared<notifyStreamer>(matched->first, done));
        outGen = outputGen_;
        lostToken = output_->LostToken();
      }
    }
  }
  if (!opened) {
    failActiveBeforeStart();
    return opened;
  }

  setStatus("live");
  confirmActiveStart();

  auto nextTick = clock_->Now() + kTick;
  for (;;) {
    bool ticked = waitAny(*clock_, nextTick, {c.StopToken(), done->Token(), lostToken});
    if (c.Done()) {
      capturePlayed(m);
      clearRadio();
      finishActive(core::PlaybackOutcome::Cancelled);
      return Fail(c.Err());
    }
    // Looked at before the end: sound that never reached the device was not
    // played, even when the stream ran out meanwhile.
    if (lostToken.stop_requested()) {
      capturePlayed(m);
      clearRadio();
      auto lost = takeLostOutput(outGen).value_or(Error("audio output lost", ErrorCode::Unavailable));
      finishActive(core::PlaybackOutcome::Failed);
      return Fail(lost);
    }
    if (done->Closed()) {
      capturePlayed(m);
      clearRadio();
      if (auto e = m->err()) {
        finishActive(core::PlaybackOutcome::Failed);
        return Fail(*e);
      }
      finishActive(core::PlaybackOutcome::Completed);
      return {};
    }
    if (!ticked) continue;
    nextTick = clock_->Now() + kTick;
    // A ready update goes first; the pre-emption check is not asked then.
    if (shouldHandoffNow() || shouldPreempt()) {
      capturePlayed(m);
      clearRadio();
      finishActive(core::PlaybackOutcome::Interrupted);
      return {};
    }
  }
}

void Player::confirmActiveStart() {
  std::shared_ptr<const core::Decision> d;
  uint64_t itemGen = 0;
  {
    std::lock_guard lock(mu);
    d = active;
    itemGen = activeGen;
    if (d) started = clock_->Now();
  }
  if (!d) return;
  {
    auto [state, gen] = coreForCall();
    setCoreAt(itemGen, core::ConfirmStart(std::move(state), d->Reservation.ID));
  }
  nlohmann::json f;
  {
    std::lock_guard lock(mu);
    int64_t decodedMs = 0;
    if (fileSampleRate > 0 && decodedSamples > 0)
      decodedMs = decodedSamples * 1000000000 / fileSampleRate / 1000000;
    f = {
        {"reservationId", d->Reservation.ID},
        {"mediaId", d->Media.ID},
        {"filename", d->Media.Filename},
        {"source", core::String(d->Source)},
        {"catalogMs", d->Media.DurationSec > 0 ? d->Media.DurationSec * 1000 : 0},
        {"decodedMs", decodedMs},
        {"fileSampleRate", fileSampleRate},
        {"speakerSampleRate", sampleRate},
        {"resampled", didResample},
        {"ratesDiffer", fileSampleRate > 0 && sampleRate > 0 && fileSampleRate != sampleRate},
    };
  }
  trace_.Event("playback.started", f);
}

void Player::finishActive(core::PlaybackOutcome outcome) {
  std::shared_ptr<const core::Decision> d;
  std::optional<OutputClock::time_point> at;
  int fileRate = 0, outRate = 0;
  int64_t frames = 0;
  bool resampled = false;
  uint64_t itemGen = 0;
  {
    std::lock_guard lock(mu);
    d = std::move(active);
    active.reset();
    itemGen = activeGen;
    at = started;
    fileRate = fileSampleRate;
    frames = decodedSamples;
    if (frames <= 0 && itemMeter) frames = itemMeter->playedSamples();
    outRate = sampleRate;
    resampled = didResample;
    fileSampleRate = 0;
    decodedSamples = 0;
    didResample = false;
  }
  if (!d || !hub) return;
  Duration wall{0};
  if (at) wall = std::chrono::duration_cast<Duration>(clock_->Now() - *at);
  playbackTiming timing = computePlaybackTiming(d->Media.DurationSec, frames, fileRate, outRate, resampled, wall);
  {
    // Against the state of the item's own programme: after a drop the
    // answer is thrown away.
    auto [state, gen] = coreForCall();
    setCoreAt(itemGen, core::Complete(d->Reservation.ID, outcome, hub->Now(), allMedia(hub->Snapshot()),
                                  std::move(state)));
  }
  enqueuePlay(*d, outcome, trustedStart(at));
  trace_.Outcome("playback.ended", d.get(), outcome, timing.fields());
  if (upd && upd->TryHandoff()) Stop();
}

void Player::failActiveBeforeStart() {
  std::shared_ptr<const core::Decision> d;
  uint64_t itemGen = 0;
  {
    std::lock_guard lock(mu);
    d = std::move(active);
    active.reset();
    itemGen = activeGen;
  }
  if (!d || !hub) return;
  {
    auto [state, gen] = coreForCall();
    setCoreAt(itemGen, core::FailBeforeStart(d->Reservation.ID, hub->Now(), allMedia(hub->Snapshot()),
                                         std::move(state)));
  }
  trace_.Outcome("playback.fail_before_start", d.get(), core::PlaybackOutcome::Failed);
}

bool Player::shouldHandoffNow() { return upd && upd->Ready() && !blocksUpdate(); }

bool Player::shouldPreempt() {
  if (!hub) return false;
  std::shared_ptr<const core::Decision> d;
  uint64_t itemGen = 0;
  {
    std::lock_guard lock(mu);
    d = active;
    itemGen = activeGen;
  }
  std::optional<core::ExactTimeOccurrence> occ;
  bool music = false;
  if (d) {
    occ = d->Reservation.Exact;
    music = core::IsMusic(d->Media.Kind);
  }
  ProgramSnapshot snap = hub->Snapshot();
  // Pre-emption looks only at exact-time media. Of them, only what can be
  // played may cut in: an uncached occurrence that ranks first must not hide
  // a cached one behind it. Their table is kept while the programme and the
  // catalog stay the same, so this 200 ms path copies and parses nothing.
  uint64_t catalogGen = catalog ? catalog->Generation() : 0;
  if (!exact_.built || exact_.media != snap.media || exact_.catalogGen != catalogGen ||
      exact_.failedGen != failedGen_) {
    std::vector<core::MediaSchedule> cached;
    if (snap.media && catalog) {
      cached = core::ExactTimeMedia(*snap.media);
      std::erase_if(cached, [&](const core::MediaSchedule& m) { return !playable(m.ID); });
    }
    exact_ = {snap.media, catalogGen, failedGen_, true, core::ExactTimeTable(cached)};
  }
  Time now = hub->Now();
  core::EligibilityContext ec{now, snap.window, hub->ClockTrusted()};
  auto [state, gen] = coreForCall();
  core::Preemption pre = core::PreemptNow(occ, exact_.table, music, std::move(state), ec);
  // A check that only moved the time of the scan leaves radio.db alone: it
  // would otherwise be rewritten five times a second while music plays.
  setCoreAt(d ? itemGen : gen, std::move(pre.State), pre.Changed);
  if (!pre.Interrupt || !pre.Occurrence || !catalog || !playable(pre.Occurrence->Media.ID)) return false;
  const core::ExactTimeOccurrence& o = *pre.Occurrence;
  Time at = Time::FromUnix(o.ScheduledAt.UnixSeconds(), 0, o.ScheduledAt.Location());
  trace_.Event("playback.preempt", {{"fromMediaId", d ? d->Media.ID : ""},
                                    {"toMediaId", o.Media.ID},
                                    {"toFilename", o.Media.Filename},
                                    {"exactKey", o.Key.Stable},
                                    {"exactAt", FormatRFC3339(at)}});
  return true;
}

void Player::capturePlayed(const std::shared_ptr<meter>& m) {
  if (!m) return;
  int64_t n = m->playedSamples();
  std::lock_guard lock(mu);
  if (n > decodedSamples) decodedSamples = n;
}

void Player::clearRadio() {
  std::lock_guard lock(mu);
  if (mix) mix->setRadio(nullptr);
  itemMeter.reset();
}

void Player::Play() {
  {
    std::lock_guard lock(mu);
    if (wanted) return;
    wanted = true;
    sessionStart = clock_->Now();
    elapsedFrozen = Duration{0};
    status = "connecting";
  }
  wake.Signal();
}

void Player::Stop() {
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lock(mu);
    wanted = false;
    if (sessionStart) {
      elapsedFrozen = std::chrono::duration_cast<Duration>(clock_->Now() - *sessionStart);
      sessionStart.reset();
    }
    status = "stopped";
    itemMeter.reset();
    if (mix) mix->setRadio(nullptr);
    cancel = std::move(sessionCancel);
    sessionCancel.reset();
    applyGainLocked();
  }
  if (cancel) (*cancel)();
}

void Player::DropBoundProgram() {
  Stop();
  {
    std::lock_guard lock(mu);
    active.reset();
    coreSt = core::CoreState{};
    ++coreGen;
  }
  // A save of the old state may be under way: once it is over, every later
  // one sees the new generation and stores nothing of the old programme.
  std::lock_guard save(saveMu_);
}

bool Player::overlayBlocked() {
  std::shared_ptr<const core::Decision> d;
  {
    std::lock_guard lock(mu);
    d = active;
  }
  return d && (d->Reservation.Exact.has_value() || core::IsEvent(d->Media.Kind));
}

bool Player::activeIsCommercial() {
  std::shared_ptr<const core::Decision> d;
  {
    std::lock_guard lock(mu);
    d = active;
  }
  return d && core::IsCommercial(d->Media.Kind);
}

bool Player::blocksUpdate() { return Busy() || overlayBlocked(); }

}  // namespace radio
