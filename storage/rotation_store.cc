// The scheduling state row.
#include "storage/rotation_store.h"

#include "core/document.h"
#include "storage/db_rows.h"
#include "storage/radio_db.h"

namespace radio {


Result<> RotationStore::SaveRotation(const core::CoreState& state) {
  if (conn_.Missing()) return {};
  return saveRotationDocument(document(state));
}

core::CoreState RotationStore::LoadRotation() {
  auto doc = loadRotationDocument();
  if (!doc) return {};
  auto state = core::DecodeCoreState(*doc);
  if (!state) return {};
  state->Playback.Active.reset();
  return *state;
}

Result<> RotationStore::saveRotationDocument(std::string_view document) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  bool changed = false;
  if (auto r = saveLocked(s, document, &changed); !r) return r;
  // The player saves its state several times a second while an item plays,
  // mostly unchanged: an unchanged row that radio.db already holds is not
  // written back again.
  if (!changed && s.Sealed()) return {};
  return s.WriteBack();
}

Result<> RotationStore::saveLocked(DBConn::Locked& s, std::string_view document, bool* changed) {
  sql::Stmt st(s.Conn(),
               "INSERT INTO rotation (id, payload, uid) VALUES (1, ?1, ?2) "
               "ON CONFLICT (id) DO UPDATE SET payload = excluded.payload, uid = excluded.uid "
               "WHERE rotation.payload IS NOT excluded.payload OR rotation.uid IS NOT excluded.uid");
  st.BindBlob(1, document).Bind(2, s.DeviceUID());
  if (auto r = st.Run(); !r) return r;
  if (changed != nullptr) *changed = s.Conn().Changes() != 0;
  return {};
}

std::string RotationStore::document(const core::CoreState& state) {
  core::CoreState copy = state;
  copy.Playback.Active.reset();
  return core::EncodeCoreState(copy);
}

std::optional<std::string> RotationStore::loadRotationDocument() {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT payload, uid FROM rotation WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  std::string payload, uid;
  if (!sql::readInto(st, 0, payload, uid)) return std::nullopt;
  if (!uidOwnedBy(uid, s.DeviceUID())) return std::nullopt;
  return payload;
}

}  // namespace radio
