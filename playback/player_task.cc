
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
  if (!catalog_ || !catalog_->HasID(mediaID)) return false;
  auto it = failedMedia_.find(mediaID);
  if (it == failedMedia_.end()) return true;
  // A new file (downloaded again, mended by hand) starts afresh.
  if (catalog_->FileStamp(mediaID) != it->second.stamp) {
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

// The index of the media of the programme whose files the catalog holds and
// that have not just failed to open, in programme order.
const core::ProgrammeIndex& Player::cachedMedia(const ProgramSnapshot& snap) {
  std::vector<bool> now;
  if (snap.media) {
    now.reserve(snap.media->size());
    for (const auto& m : *snap.media) now.push_back(playable(m.ID));
  }
  if (!cached_ || cached_->media != snap.media || cached_->playable != now) {
    std::vector<core::MediaSchedule> media;
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i]) media.push_back((*snap.media)[i]);
    }
    const std::vector<core::MediaSchedule> none;
    cached_.emplace(cachedIndex{snap.media, std::move(now),
                                core::ProgrammeIndex(std::move(media), snap.media ? *snap.media : none)});
  }
  return cached_->index;
}

void Player::setStatus(std::string_view text) {
  std::lock_guard lock(mu_);
  // While playback is off, only "stopped" is shown: a task still finishing
  // an item must not make the player look alive.
  if (wanted_ || text == "stopped") status_ = std::string(text);
}

void Player::waitUntilWanted(const Context& ctx) {
  while (!Wanted() && !ctx.Done()) {
    waitAny(*clock_, std::nullopt, {wake_.Token(), ctx.StopToken()});
    wake_.Take();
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
    bool timerEnded = waitAny(*clock_, clock_->Now() + retry, {wake_.Token(), ctx.StopToken()});
    if (ctx.Done()) {
      setStatus("stopped");
      return;
    }
    if (!timerEnded) wake_.Take();
    if (retry < kLongestRetry) retry *= 2;
  }
}

Result<std::unique_ptr<ByteSource>> Player::openScheduled(const Context& c) {
  if (!hub_ || !catalog_) return Fail("open track: no programme or catalog");
  for (;;) {
    if (c.Done()) return Fail(c.Err());
    ProgramSnapshot snap = hub_->Snapshot();
    std::vector<core::MediaSchedule> programme = allMedia(snap);

    {
      auto [state, gen] = state_.ForCall();
      if (state.Playback.Active) {
        state_.SetAt(gen, core::RecoverAfterColdStartCore(hub_->Now(), programme, std::move(state)));
      }
    }

    const core::ProgrammeIndex& cached = cachedMedia(snap);

    if (upd_ && upd_->TryHandoff()) {
      Stop();
      return Fail(c.Err());
    }

    if (cached.size() == 0) {
      setStatus("waiting-cache");
      if (!waitAny(*clock_, clock_->Now() + kPassWait, {c.StopToken()})) return Fail(c.Err());
      continue;
    }

    Time now = hub_->Now();
    core::EligibilityContext ec{now, snap.window, hub_->ClockTrusted()};
    std::vector<core::PlaylistSchedule> playlists = snap.playlists ? *snap.playlists : std::vector<core::PlaylistSchedule>{};
    auto [state, gen] = state_.ForCall();
    auto [next, decision] = core::Advance(playlists, cached, snap.cadence, std::move(state), ec);
    // The bound programme was dropped while the engine worked: its choice
    // belongs to a state that no longer exists.
    if (!state_.SetAt(gen, std::move(next))) continue;

    if (!decision) {
      setStatus("idle");
      {
        std::lock_guard lock(mu_);
        track_.clear();
      }
      if (!waitAny(*clock_, clock_->Now() + kPassWait, {c.StopToken()})) return Fail(c.Err());
      continue;
    }

    trace_.Decision(&*decision, snap.cadence, snap.window, now, static_cast<int64_t>(cached.size()),
                    catalog_->Count());

    std::string stamp = catalog_->FileStamp(decision->Media.ID);
    auto opened = catalog_->OpenAndVerify(decision->Media.ID);
    if (!opened) {
      const std::string& text = opened.error().Text();
      // A file proven bad is gone from the catalog; one that could not be
      // read now stays and is tried again later.
      const bool deleted = containerProvenBad(opened.error()) || opened.error().Is(ErrorCode::NotFound);
      const char* action = deleted ? "deleted-advance" : "kept-retry-later";
      trace_.Outcome("playback.fail_before_start", &*decision, core::PlaybackOutcome::Failed,
                     {{"error", text}, {"action", action}});
      if (rdb_) {
        nlohmann::json details = {{"kind", decision->Media.Kind}, {"action", action}};
        rdb_->Queues().LogEvent("error", "playback", "playback.fail_before_start", text, DecimalID(decision->Media.ID),
                      decision->Media.Filename, &details);
      }
      auto [st, g] = state_.ForCall();
      state_.SetAt(g, core::FailBeforeStart(decision->Reservation.ID, hub_->Now(), allMedia(hub_->Snapshot()),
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
      std::lock_guard lock(mu_);
      // The bound programme was dropped while the item was opened: it
      // belongs to no programme any more and must never go on the air.
      if (state_.Generation() != gen) continue;
      track_ = decision->Media.Filename.empty() ? opened->name : decision->Media.Filename;
      active_ = std::make_shared<const core::Decision>(std::move(*decision));
      activeGen_ = gen;
    }
    return ContainerBytes(std::move(opened->reader));
  }
}

Result<> Player::playOnce(const Context& ctx) {
  auto [c, cancel] = WithCancel(ctx);
  {
    std::lock_guard lock(mu_);
    sessionCancel_ = cancel;
    // Switched off between the task's check and here: nothing may start.
    if (!wanted_) cancel();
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
    std::lock_guard lock(mu_);
    // Switched off or cancelled since the choice: Stop has already emptied
    // the radio slot, so the item must not go in now, not even for a buffer.
    Result<SoundOutput::Opened> out;
    if (!wanted_ || c.Done()) {
      out = Fail(c.Done() ? c.Err() : Error("playback switched off", ErrorCode::Canceled));
    } else {
      out = output_.Open(fileRate);
    }
    if (!out) {
      opened = Fail(out.error());
    } else {
      auto matched = matchSpeakerRate(m, fileRate, out->rate);
      if (!matched) {
        opened = Fail(matched.error());
      } else {
        fileSampleRate_ = fileRate;
        outputRate_ = out->rate;
        decodedSamples_ = decoder->Length();
        didResample_ = matched->second;
        itemMeter_ = m;
        out->mix->setRadio(std::make_shared<notifyStreamer>(matched->first, done));
        outGen = out->generation;
        lostToken = out->lost;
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
      auto lost = output_.TakeLost(outGen).value_or(Error("audio output lost", ErrorCode::Unavailable));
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
    std::lock_guard lock(mu_);
    d = active_;
    itemGen = activeGen_;
    if (d) started_ = clock_->Now();
  }
  if (!d) return;
  {
    auto [state, gen] = state_.ForCall();
    state_.SetAt(itemGen, core::ConfirmStart(std::move(state), d->Reservation.ID));
  }
  nlohmann::json f;
  {
    std::lock_guard lock(mu_);
    int64_t decodedMs = 0;
    if (fileSampleRate_ > 0 && decodedSamples_ > 0)
      decodedMs = decodedSamples_ * 1000000000 / fileSampleRate_ / 1000000;
    f = {
        {"reservationId", d->Reservation.ID},
        {"mediaId", d->Media.ID},
        {"filename", d->Media.Filename},
        {"source", core::String(d->Source)},
        {"catalogMs", d->Media.DurationSec > 0 ? d->Media.DurationSec * 1000 : 0},
        {"decodedMs", decodedMs},
        {"fileSampleRate", fileSampleRate_},
        {"speakerSampleRate", outputRate_},
        {"resampled", didResample_},
        {"ratesDiffer", fileSampleRate_ > 0 && outputRate_ > 0 && fileSampleRate_ != outputRate_},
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
    std::lock_guard lock(mu_);
    d = std::move(active_);
    active_.reset();
    itemGen = activeGen_;
    at = started_;
    fileRate = fileSampleRate_;
    frames = decodedSamples_;
    if (frames <= 0 && itemMeter_) frames = itemMeter_->playedSamples();
    outRate = outputRate_;
    resampled = didResample_;
    fileSampleRate_ = 0;
    decodedSamples_ = 0;
    didResample_ = false;
  }
  if (!d || !hub_) return;
  Duration wall{0};
  if (at) wall = std::chrono::duration_cast<Duration>(clock_->Now() - *at);
  playbackTiming timing = computePlaybackTiming(d->Media.DurationSec, frames, fileRate, outRate, resampled, wall);
  {
    // Against the state of the item's own programme: after a drop the
    // answer is thrown away.
    auto [state, gen] = state_.ForCall();
    state_.SetAt(itemGen, core::Complete(d->Reservation.ID, outcome, hub_->Now(), allMedia(hub_->Snapshot()),
                                  std::move(state)));
  }
  enqueuePlay(*d, outcome, trustedStart(at));
  trace_.Outcome("playback.ended", d.get(), outcome, timing.fields());
  if (upd_ && upd_->TryHandoff()) Stop();
}

void Player::failActiveBeforeStart() {
  std::shared_ptr<const core::Decision> d;
  uint64_t itemGen = 0;
  {
    std::lock_guard lock(mu_);
    d = std::move(active_);
    active_.reset();
    itemGen = activeGen_;
  }
  if (!d || !hub_) return;
  {
    auto [state, gen] = state_.ForCall();
    state_.SetAt(itemGen, core::FailBeforeStart(d->Reservation.ID, hub_->Now(), allMedia(hub_->Snapshot()),
                                         std::move(state)));
  }
  trace_.Outcome("playback.fail_before_start", d.get(), core::PlaybackOutcome::Failed);
}

bool Player::shouldHandoffNow() { return upd_ && upd_->Ready() && !blocksUpdate(); }

bool Player::shouldPreempt() {
  if (!hub_) return false;
  std::shared_ptr<const core::Decision> d;
  uint64_t itemGen = 0;
  {
    std::lock_guard lock(mu_);
    d = active_;
    itemGen = activeGen_;
  }
  std::optional<core::ExactTimeOccurrence> occ;
  bool music = false;
  if (d) {
    occ = d->Reservation.Exact;
    music = core::IsMusic(d->Media.Kind);
  }
  ProgramSnapshot snap = hub_->Snapshot();
  // Pre-emption looks only at exact-time media. Of them, only what can be
  // played may cut in: an uncached occurrence that ranks first must not hide
  // a cached one behind it. Their table is kept while the programme and the
  // catalog stay the same, so this 200 ms path copies and parses nothing.
  uint64_t catalogGen = catalog_ ? catalog_->Generation() : 0;
  if (!exact_.built || exact_.media != snap.media || exact_.catalogGen != catalogGen ||
      exact_.failedGen != failedGen_) {
    std::vector<core::MediaSchedule> cached;
    if (snap.media && catalog_) {
      cached = core::ExactTimeMedia(*snap.media);
      std::erase_if(cached, [&](const core::MediaSchedule& m) { return !playable(m.ID); });
    }
    exact_ = {snap.media, catalogGen, failedGen_, true, core::ExactTimeTable(cached)};
  }
  Time now = hub_->Now();
  core::EligibilityContext ec{now, snap.window, hub_->ClockTrusted()};
  auto [state, gen] = state_.ForCall();
  core::Preemption pre = core::PreemptNow(occ, exact_.table, music, std::move(state), ec);
  // A check that only moved the time of the scan leaves radio.db alone: it
  // would otherwise be rewritten five times a second while music plays.
  state_.SetAt(d ? itemGen : gen, std::move(pre.State), pre.Changed);
  if (!pre.Interrupt || !pre.Occurrence || !catalog_ || !playable(pre.Occurrence->Media.ID)) return false;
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
  std::lock_guard lock(mu_);
  if (n > decodedSamples_) decodedSamples_ = n;
}

void Player::clearRadio() {
  std::lock_guard lock(mu_);
  output_.ClearRadio();
  itemMeter_.reset();
}

void Player::Play() {
  {
    std::lock_guard lock(mu_);
    if (wanted_) return;
    wanted_ = true;
    sessionStart_ = clock_->Now();
    elapsedFrozen_ = Duration{0};
    status_ = "connecting";
  }
  wake_.Signal();
}

void Player::Stop() {
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lock(mu_);
    wanted_ = false;
    if (sessionStart_) {
      elapsedFrozen_ = std::chrono::duration_cast<Duration>(clock_->Now() - *sessionStart_);
      sessionStart_.reset();
    }
    status_ = "stopped";
    itemMeter_.reset();
    // Under mu_: an item the task puts in after checking the switch is
    // either in before this empties the slot or never goes in.
    output_.ClearRadio();
    cancel = std::move(sessionCancel_);
    sessionCancel_.reset();
  }
  if (cancel) (*cancel)();
}

void Player::DropBoundProgram() {
  Stop();
  {
    // Under mu_: the task adopts a chosen item only while its generation is
    // current, so no item of the old programme goes on the air after this.
    std::lock_guard lock(mu_);
    active_.reset();
    state_.Drop();
  }
  state_.AwaitSave();
}

}  // namespace radio
