#include "playback/player_task.h"

#include "core/engine.h"
#include "internal/base/text.h"
#include "playback/container_bytes.h"
#include "playback/decoders.h"
#include "playback/notify_streamer.h"
#include "playback/playback_timing.h"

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

Time trustedStart(const ProgramHub* hub, OutputClock& clock, std::optional<OutputClock::time_point> at) {
  Time now = NowOf(hub);
  if (!at) return now;
  return now.Add(-std::chrono::duration_cast<Duration>(clock.Now() - *at));
}

bool holdsAnnouncementsBack(const core::Decision* d) {
  return d && (d->Reservation.Exact.has_value() || core::IsEvent(d->Media.Kind));
}

PlayerTask::PlayerTask(Parts parts)
    : air_(parts.air),
      output_(parts.output),
      state_(parts.state),
      playLog_(parts.playLog),
      catalog_(std::move(parts.catalog)),
      hub_(std::move(parts.hub)),
      rdb_(std::move(parts.db)),
      trace_(std::move(parts.trace)),
      clock_(SteadyOutputClock()) {}

void PlayerTask::Record(const core::Decision& d, core::PlaybackOutcome outcome, Time playedAt) {
  if (!rdb_) return;
  playLog_.WriteItem(d, outcome, playedAt, output_.Volume(), state_.Current(), NowOf(hub_.get()));
}

bool PlayerTask::playable(const std::string& mediaID) {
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

void PlayerTask::rememberFailedMedia(const std::string& mediaID, std::string stamp) {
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
const core::ProgrammeIndex& PlayerTask::cachedMedia(const ProgramSnapshot& snap) {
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

void PlayerTask::waitUntilWanted(const Context& ctx) {
  while (!air_.Wanted() && !ctx.Done()) {
    waitAny(*clock_, std::nullopt, {air_.Wake().Token(), ctx.StopToken()});
    air_.Wake().Take();
  }
}

void PlayerTask::Run(const Context& ctx) {
  Duration retry = kFirstRetry;
  for (;;) {
    if (ctx.Done()) {
      air_.SetStatus("stopped");
      return;
    }
    if (!air_.Wanted()) {
      air_.SetStatus("stopped");
      waitUntilWanted(ctx);
      retry = kFirstRetry;
      continue;
    }
    // The switch-on that brought the task here is served now; left queued
    // (playback switched on before the task first looked, or while it was
    // busy) it would cut short the pause after this item.
    air_.Wake().Take();
    air_.SetStatus("connecting");
    Result<> r = playOnce(ctx);
    if (ctx.Done()) {
      air_.SetStatus("stopped");
      return;
    }
    if (!air_.Wanted()) {
      air_.SetStatus("stopped");
      continue;
    }
    // Every item is followed by a pause; failures in a row back off up to
    // 8 s so a broken programme never spins.
    air_.SetStatus("reconnect");
    if (r) retry = kFirstRetry;
    bool timerEnded = waitAny(*clock_, clock_->Now() + retry, {air_.Wake().Token(), ctx.StopToken()});
    if (ctx.Done()) {
      air_.SetStatus("stopped");
      return;
    }
    if (!timerEnded) air_.Wake().Take();
    if (retry < kLongestRetry) retry *= 2;
  }
}

Result<std::unique_ptr<ByteSource>> PlayerTask::openScheduled(const Context& c) {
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
      air_.Stop();
      return Fail(c.Err());
    }

    if (cached.size() == 0) {
      air_.SetStatus("waiting-cache");
      if (!waitAny(*clock_, clock_->Now() + kPassWait, {c.StopToken()})) return Fail(c.Err());
      continue;
    }

    Time now = hub_->Now();
    core::EligibilityContext ec{now, snap.window, hub_->ClockTrusted()};
    std::vector<core::PlaylistSchedule> playlists = snap.playlists ? *snap.playlists : std::vector<core::PlaylistSchedule>{};
    auto [state, gen] = state_.ForCall();
    auto [next, decision] = core::Advance(playlists, cached, snap.cadence, std::move(state), ec);
    // The bound programme was dropped while the engine worked: its choice
    // belongs to a state that no longer exists. A decision is stored with
    // the item's start (or its failure): one write-back for both. A pass
    // that chose nothing stores only what changed.
    if (!(decision ? state_.SetAt(gen, std::move(next), /*store=*/false) : state_.SetIdleAt(gen, std::move(next))))
      continue;

    if (!decision) {
      air_.SetStatus("idle");
      air_.ClearTrack();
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

    // The bound programme was dropped while the item was opened: it
    // belongs to no programme any more and must never go on the air.
    std::string track = decision->Media.Filename.empty() ? opened->name : decision->Media.Filename;
    if (!air_.Adopt(gen, std::move(*decision), std::move(track))) continue;
    return ContainerBytes(std::move(opened->reader));
  }
}

Result<> PlayerTask::playOnce(const Context& ctx) {
  auto [c, cancel] = WithCancel(ctx);
  air_.BeginSession(cancel);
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

  uint64_t outGen = 0;
  std::stop_token lostToken;
  Result<> opened = air_.PutOnAir(c, m, [&]() -> Result<> {
    auto out = output_.Open(fileRate);
    if (!out) return Fail(out.error());
    auto matched = matchSpeakerRate(m, fileRate, out->rate);
    if (!matched) return Fail(matched.error());
    fileSampleRate_ = fileRate;
    outputRate_ = out->rate;
    decodedSamples_ = decoder->Length();
    didResample_ = matched->second;
    out->mix->setRadio(std::make_shared<notifyStreamer>(matched->first, done));
    outGen = out->generation;
    lostToken = out->lost;
    return {};
  });
  if (!opened) {
    failActiveBeforeStart();
    return opened;
  }

  air_.SetStatus("live");
  confirmActiveStart();

  auto nextTick = clock_->Now() + kTick;
  for (;;) {
    bool ticked = waitAny(*clock_, nextTick, {c.StopToken(), done->Token(), lostToken});
    if (c.Done()) {
      capturePlayed(m);
      air_.ClearItem();
      finishActive(core::PlaybackOutcome::Cancelled);
      return Fail(c.Err());
    }
    // Looked at before the end: sound that never reached the device was not
    // played, even when the stream ran out meanwhile.
    if (lostToken.stop_requested()) {
      capturePlayed(m);
      air_.ClearItem();
      auto lost = output_.TakeLost(outGen).value_or(Error("audio output lost", ErrorCode::Unavailable));
      finishActive(core::PlaybackOutcome::Failed);
      return Fail(lost);
    }
    if (done->Closed()) {
      capturePlayed(m);
      air_.ClearItem();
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
      air_.ClearItem();
      finishActive(core::PlaybackOutcome::Interrupted);
      return {};
    }
  }
}

void PlayerTask::confirmActiveStart() {
  int64_t decodedMs = 0;
  if (fileSampleRate_ > 0 && decodedSamples_ > 0) decodedMs = decodedSamples_ * 1000000000 / fileSampleRate_ / 1000000;
  auto [d, itemGen] = air_.MarkStarted(decodedMs);
  if (!d) return;
  {
    auto [state, gen] = state_.ForCall();
    state_.SetAt(itemGen, core::ConfirmStart(std::move(state), d->Reservation.ID));
  }
  nlohmann::json f = {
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
  trace_.Event("playback.started", f);
}

void PlayerTask::finishActive(core::PlaybackOutcome outcome) {
  auto [d, itemGen, at] = air_.TakeActive();
  const int fileRate = std::exchange(fileSampleRate_, 0);
  const int64_t frames = std::exchange(decodedSamples_, 0);
  const bool resampled = std::exchange(didResample_, false);
  const int outRate = outputRate_;
  if (!d || !hub_) return;
  Duration wall{0};
  if (at) wall = std::chrono::duration_cast<Duration>(clock_->Now() - *at);
  playbackTiming timing = computePlaybackTiming(d->Media.DurationSec, frames, fileRate, outRate, resampled, wall);
  Time playedAt = trustedStart(hub_.get(), *clock_, at);
  bool recorded = false;
  {
    // Against the state of the item's own programme: after a drop the
    // answer is thrown away. The state that counts the play and the play's
    // row go to radio.db in one write-back, so a crash keeps both or
    // neither.
    auto [state, gen] = state_.ForCall();
    const int64_t volume = output_.Volume();
    const Time now = NowOf(hub_.get());
    state_.SetAt(itemGen,
                 core::Complete(d->Reservation.ID, outcome, hub_->Now(), allMedia(hub_->Snapshot()), std::move(state)),
                 [&](const core::CoreState& adopted, const core::CoreState& stored) -> Result<> {
                   if (!rdb_) return {};
                   recorded = true;
                   return playLog_.WriteWithState(playLog_.ItemRow(*d, outcome, playedAt, volume, adopted, now),
                                                  stored);
                 });
  }
  if (recorded) {
    playLog_.Notify();
  } else {
    Record(*d, outcome, playedAt);
  }
  trace_.Outcome("playback.ended", d.get(), outcome, timing.fields());
  if (upd_ && upd_->TryHandoff()) air_.Stop();
}

void PlayerTask::failActiveBeforeStart() {
  auto [d, itemGen, at] = air_.TakeActive();
  if (!d || !hub_) return;
  {
    auto [state, gen] = state_.ForCall();
    state_.SetAt(itemGen, core::FailBeforeStart(d->Reservation.ID, hub_->Now(), allMedia(hub_->Snapshot()),
                                         std::move(state)));
  }
  trace_.Outcome("playback.fail_before_start", d.get(), core::PlaybackOutcome::Failed);
}

bool PlayerTask::shouldHandoffNow() {
  return upd_ && upd_->Ready() && !air_.Busy() && !holdsAnnouncementsBack(air_.Active().first.get());
}

bool PlayerTask::shouldPreempt() {
  if (!hub_) return false;
  auto [d, itemGen] = air_.Active();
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
  // The check runs on the state in place, copying none of it. One that
  // only moved the time of the scan leaves radio.db alone: it would
  // otherwise be rewritten five times a second while music plays.
  core::Preemption pre;
  state_.UpdateAt(d ? std::optional<uint64_t>(itemGen) : std::nullopt, [&](core::CoreState& state) {
    pre = core::PreemptNow(occ, exact_.table, music, std::move(state), ec);
    state = std::move(pre.State);
    return pre.Changed;
  });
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

void PlayerTask::capturePlayed(const std::shared_ptr<meter>& m) {
  if (!m) return;
  decodedSamples_ = std::max(decodedSamples_, m->playedSamples());
}

}  // namespace radio
