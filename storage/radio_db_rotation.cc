// The scheduling state row and the reset of everything bound to a store.
#include "core/document.h"
#include "storage/radio_db.h"

namespace radio {

Result<> RadioDB::SaveRotation(const core::CoreState& state) {
  if (missing()) return {};
  core::CoreState copy = state;
  copy.Playback.Active.reset();
  return saveRotationDocument(core::EncodeCoreState(copy));
}

core::CoreState RadioDB::LoadRotation() {
  auto doc = loadRotationDocument();
  if (!doc) return {};
  auto state = core::DecodeCoreState(*doc);
  if (!state) return {};
  state->Playback.Active.reset();
  return *state;
}

Result<> RadioDB::ClearBoundCache() {
  if (missing()) return {};
  // Each save stamps the current device as owner, so the loads afterwards
  // find an owned but empty binding, branding and state.
  if (auto r = SaveServerIdentity({}); !r) return r;
  if (auto r = SaveBranding({}); !r) return r;
  return SaveRotation({});
}

}  // namespace radio
