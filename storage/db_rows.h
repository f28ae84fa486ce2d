#pragma once

// Reading helpers shared by the database's operation files. A value that
// does not convert to the field's type makes the whole row read as missing.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/sql.h"

namespace radio::sql {

inline std::optional<int64_t> readInt(const Stmt& st, int col) {
  switch (st.ColumnType(col)) {
    case SQLITE_INTEGER:
      return st.Int(col);
    case SQLITE_TEXT: {
      std::string t = st.Text(col);
      int64_t v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;
  }
}

inline std::optional<std::string> readText(const Stmt& st, int col) {
  if (st.ColumnType(col) == SQLITE_NULL) return std::nullopt;
  return st.ColumnType(col) == SQLITE_BLOB ? st.Blob(col) : st.Text(col);
}

// Reads the columns in order into the given fields; false when one fails.
inline bool readInto(const Stmt&, int) { return true; }
template <class... Rest>
bool readInto(const Stmt& st, int col, std::string& out, Rest&... rest);
template <class... Rest>
bool readInto(const Stmt& st, int col, int64_t& out, Rest&... rest);

template <class... Rest>
bool readInto(const Stmt& st, int col, std::string& out, Rest&... rest) {
  auto v = readText(st, col);
  if (!v) return false;
  out = std::move(*v);
  return readInto(st, col + 1, rest...);
}

template <class... Rest>
bool readInto(const Stmt& st, int col, int64_t& out, Rest&... rest) {
  auto v = readInt(st, col);
  if (!v) return false;
  out = *v;
  return readInto(st, col + 1, rest...);
}

}  // namespace radio::sql
