#pragma once

// A simulated store day: the player's loop over the engine (advance, start,
// check for pre-emption every tick, complete), recording every item played.
// Shared by the day test and the engine benchmark.

#include <functional>
#include <string>
#include <vector>

#include "core/engine.h"

namespace core::storeday {

struct Programme {
  std::vector<PlaylistSchedule> playlists;
  std::vector<MediaSchedule> media;
  CadencePolicy cadence = DefaultCadence();
  CommercialWindow window = DefaultCommercialWindow();
};

struct Play {
  std::string mediaID;
  SelectionSource source = SelectionSource::MusicTemplate;
  std::optional<CommercialReason> reason;
  std::optional<ExactTimeOccurrence> exact;
  CadenceState cadenceBefore;
  CadenceState cadenceAfter;
  Time start;
  Time end;
  PlaybackOutcome outcome = PlaybackOutcome::Completed;
};

inline MediaSchedule media(std::string id, std::string kind, std::string filename, std::vector<std::string> tags,
                           int64_t seconds) {
  MediaSchedule m;
  m.ID = std::move(id);
  m.Kind = std::move(kind);
  m.Filename = std::move(filename);
  m.Tags = std::move(tags);
  m.Priority = 2;
  m.DurationSec = seconds;
  return m;
}

inline TemplateSchedule templ(std::string id, int64_t order, std::string kind, std::vector<std::string> tags,
                              int64_t percent = 0) {
  TemplateSchedule t;
  t.ID = std::move(id);
  t.Order = order;
  t.Kind = std::move(kind);
  t.Tags = std::move(tags);
  t.Percentual = percent;
  return t;
}

// Runs the player's loop from `from` to `to`. The pre-emption check runs
// every `tick` while an item plays. `aroundAdvance` and `aroundPreempt`,
// when given, are handed each engine decision and each pre-emption check to
// run (the benchmark times them).
inline std::vector<Play> Run(const Programme& p, CoreState& state, Time from, Time to, radio::Duration tick,
                             bool trusted = true,
                             const std::function<void(const std::function<void()>&)>& aroundAdvance = {},
                             const std::function<void(const std::function<void()>&)>& aroundPreempt = {}) {
  std::vector<Play> plays;
  // Kept for the whole run, as the player keeps them while its programme
  // and cache stay the same.
  ExactTimeTable exact(p.media);
  ProgrammeIndex index(p.media);
  Time now = from;
  auto ctxAt = [&](Time t) { return EligibilityContext{t, p.window, trusted}; };
  while (now < to) {
    if (state.Playback.Active) state = RecoverAfterColdStartCore(now, p.media, std::move(state));
    CadenceState before = state.Playback.Cadence;
    std::optional<Decision> d;
    auto advance = [&] {
      auto [next, decided] = Advance(p.playlists, index, p.cadence, std::move(state), ctxAt(now));
      state = std::move(next);
      d = std::move(decided);
    };
    if (aroundAdvance) {
      aroundAdvance(advance);
    } else {
      advance();
    }
    if (!d) {
      now = now.Add(std::chrono::seconds(1));
      continue;
    }
    state = ConfirmStart(std::move(state), d->Reservation.ID);
    Time end = now.Add(std::chrono::seconds(d->Media.DurationSec > 0 ? d->Media.DurationSec : 1));
    PlaybackOutcome outcome = PlaybackOutcome::Completed;
    bool music = IsMusic(d->Media.Kind);
    for (Time t = now.Add(tick); t < end; t = t.Add(tick)) {
      bool interrupt = false;
      auto preempt = [&] {
        Preemption pre = PreemptNow(d->Reservation.Exact, exact, music, std::move(state), ctxAt(t));
        state = std::move(pre.State);
        interrupt = pre.Interrupt;
      };
      if (aroundPreempt) {
        aroundPreempt(preempt);
      } else {
        preempt();
      }
      if (interrupt) {
        end = t;
        outcome = PlaybackOutcome::Interrupted;
        break;
      }
    }
    state = Complete(d->Reservation.ID, outcome, end, p.media, std::move(state));
    plays.push_back({d->Media.ID, d->Source, d->Reservation.CommercialReason, d->Reservation.Exact, before,
                     state.Playback.Cadence, now, end, outcome});
    now = end;
  }
  return plays;
}

}  // namespace core::storeday
