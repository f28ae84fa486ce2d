#pragma once

// The settings document at rest (JSON of the settings object).

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "storage/db_conn.h"

namespace radio {

// Borrows the connection of its RadioDB. Safe from any thread.
class SettingsRow {
public:
  explicit SettingsRow(DBConn& conn) : conn_(conn) {}

  Result<> SaveSettings(std::string_view payload);
  std::optional<std::string> LoadSettings();

private:
  DBConn& conn_;
};

}  // namespace radio
