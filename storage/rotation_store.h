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

  // The stored document of a state: without its active reservation.
  static std::string document(const core::CoreState& state);
  // Writes the row inside an operation that holds the connection and
  // writes back itself; `changed` tells whether the row differed.
  static Result<> saveLocked(DBConn::Locked& s, std::string_view document, bool* changed);

private:
  DBConn& conn_;
};

}  // namespace radio
