#pragma once

// A stand-in for the player: drives the engine's entry points over one
// state, the way the player task does.

#include <string>
#include <vector>

#include "core/engine.h"
#include "core/testutil_test.h"

namespace core::fixture {

// Drives the engine the way the player does: advance, confirm, complete.
struct Player {
  std::vector<PlaylistSchedule> playlists = BasicPlaylists();
  std::vector<MediaSchedule> programme;
  std::vector<MediaSchedule> cached;  // empty: every programme media is cached
  CadencePolicy cadence = DefaultCadence();
  CommercialWindow window = DefaultCommercialWindow();
  bool trusted = true;
  CoreState state;

  const std::vector<MediaSchedule>& Cached() const { return cached.empty() ? programme : cached; }
  EligibilityContext ContextAt(Time now) const { return EligibilityContext{now, window, trusted}; }

  std::optional<Decision> Advance(Time now) {
    auto [next, d] = core::Advance(playlists, Cached(), cadence, state, ContextAt(now), programme);
    state = next;
    return d;
  }
  void Confirm(const Decision& d) { state = ConfirmStart(state, d.Reservation.ID); }
  void Finish(const Decision& d, Time at, PlaybackOutcome outcome = PlaybackOutcome::Completed) {
    state = Complete(d.Reservation.ID, outcome, at, programme, state);
  }
  void FailStart(const Decision& d, Time at) { state = FailBeforeStart(d.Reservation.ID, at, programme, state); }

  // Decides, starts and completes one item; gives the decision.
  std::optional<Decision> PlayOne(Time now, radio::Duration length) {
    auto d = Advance(now);
    if (!d) return d;
    Confirm(*d);
    Finish(*d, now.Add(length));
    return d;
  }

  const QuotaRecord* Record(const std::string& id) const {
    const QuotaRecord* found = nullptr;
    for (const auto& r : state.Quota.Records) {
      if (r.MediaID == id) found = &r;
    }
    return found;
  }
  int64_t Completed(const std::string& id) const {
    const QuotaRecord* r = Record(id);
    return r ? r->Completed : 0;
  }
};

}  // namespace core::fixture
