// The settings row.
#include "storage/settings_row.h"

#include "storage/db_rows.h"

namespace radio {

Result<> SettingsRow::SaveSettings(std::string_view payload) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO settings (id, payload) VALUES (1, ?1) "
               "ON CONFLICT (id) DO UPDATE SET payload = excluded.payload");
  st.BindBlob(1, payload);
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

std::optional<std::string> SettingsRow::LoadSettings() {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT payload FROM settings WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  return sql::readText(st, 0);
}

}  // namespace radio
