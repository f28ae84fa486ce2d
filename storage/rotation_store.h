#pragma once

// The scheduling state at rest.

#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "internal/base/error.h"
#include "storage/db_conn.h"

namespace radio {

// Borrows the connection of its RadioDB. Safe from any thread. The state is
// owned by the device. The active reservation is never stored: a save clears
// it in a copy, a load gives none. A missing, foreign or undecodable row
// loads as the zero state.
class RotationStore {
public:
  explicit RotationStore(DBConn& conn) : conn_(conn) {}

  Result<> SaveRotation(const core::CoreState& state);
  core::CoreState LoadRotation();

  // The stored document behind SaveRotation/LoadRotation. An unchanged
  // document that radio.db already holds is not written back again.
  Result<> saveRotationDocument(std::string_view document);
  std::optional<std::string> loadRotationDocument();

private:
  DBConn& conn_;
};

}  // namespace radio
