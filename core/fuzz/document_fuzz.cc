// libFuzzer target: any bytes given to the stored-document reader must
// decode or fail cleanly, a decoded state must survive a write and read
// unchanged, and the engine's operations over a doctored state must stay
// free of crashes and undefined behaviour.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/cadence.h"
#include "core/document.h"
#include "core/exacttime.h"
#include "core/pool.h"
#include "core/quota.h"

namespace {

void exercise(core::CoreState s) {
  auto zone = radio::Zone::Fixed(-3 * 3600);
  core::Time now = core::Time::Date(2024, 5, 1, 12, 0, 0, 0, zone);
  core::EligibilityContext ctx{now, core::DefaultCommercialWindow(), true};

  core::MediaSchedule spot;
  spot.ID = "7";
  spot.Kind = "spot";
  spot.AllowTimeStart = "08:00";
  spot.AllowTimeEnd = "18:00";
  spot.RequiredPlays = 4;
  for (const auto& r : s.Quota.Records) {
    spot.ID = r.MediaID;
    (void)s.Quota.Status(spot, ctx);
  }
  (void)s.Quota.Reserve(spot, ctx);
  for (const auto& r : core::List<core::QuotaReservation>(s.Quota.Active)) {
    (void)s.Quota.ApplyOutcome(r, core::PlaybackOutcome::Completed, now, INT64_MAX);
  }
  for (const auto& c : s.PendingExactCredits) s.Quota.ApplyExactCredit(c.MediaID, c.BusinessDate, c.Delta, now);
  s.Quota.Prune(now, {"7"});

  s.Playback.ExactLedger.Prune(now, 7);
  core::CadencePolicy cadence = core::DefaultCadence();
  (void)cadence.SlotAt(cadence.Reconcile(s.Playback.Cadence), now, ctx.CommercialWindow);
  (void)cadence.AdvanceAfterExpansion(s.Playback.Cadence);
  (void)core::CadencePolicy{}.AdvanceAfterExpansion(s.Playback.Cadence);

  for (const auto& rec : s.Playback.Burn.Records) {
    (void)core::BurnDecide(s.Playback.Burn, rec.PoolKey, {"1", "2", "3"}, {"2"});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = core::DecodeCoreState(text);
  if (!state) return 0;
  std::string doc = core::EncodeCoreState(*state);
  auto again = core::DecodeCoreState(doc);
  if (!again || !(*again == *state) || core::EncodeCoreState(*again) != doc) std::abort();
  exercise(*state);
  return 0;
}
