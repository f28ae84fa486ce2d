#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "internal/base/error.h"

namespace radio::sql {

// A thin owner of one SQLite connection. Not thread-safe: the database
// object serialises every use behind its own lock.
class Conn {
public:
  Conn() = default;
  ~Conn() { Close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<> Open(const std::string& path);
  // Closes the connection; later statements fail.
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Raw() const { return db_; }

  // Runs one or more statements, discarding any rows.
  Result<> Exec(std::string_view sqlText);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t Changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }
  Error LastError(std::string_view what) const;

private:
  sqlite3* db_ = nullptr;
};

// One prepared statement. Parameters bind by position from 1; columns read
// from 0. Step gives true for a row, false when done.
class Stmt {
public:
  Stmt(Conn& c, std::string_view sqlText);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // The preparation's error, if any; every other call is a no-op then.
  const std::optional<Error>& PrepareError() const { return prepErr_; }

  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<int64_t>(v)); }
  Stmt& Bind(int i, std::string_view text);
  Stmt& Bind(int i, const char* text) { return Bind(i, std::string_view(text)); }
  Stmt& Bind(int i, const std::string& text) { return Bind(i, std::string_view(text)); }
  Stmt& BindBlob(int i, std::string_view bytes);
  Stmt& BindNull(int i);
  template <class... Args>
  Stmt& BindAll(Args&&... args) {
    int i = 1;
    (Bind(i++, std::forward<Args>(args)), ...);
    return *this;
  }

  Result<bool> Step();
  // Steps to the end (for statements without rows).
  Result<> Run();
  Stmt& Reset();

  bool IsNull(int col) const;
  int64_t Int(int col) const;
  std::string Text(int col) const;
  std::string Blob(int col) const;
  int ColumnType(int col) const;

private:
  Conn& conn_;
  sqlite3_stmt* st_ = nullptr;
  std::optional<Error> prepErr_;
  std::optional<Error> bindErr_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when dropped uncommitted.
class Tx {
public:
  explicit Tx(Conn& c);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  const std::optional<Error>& BeginError() const { return beginErr_; }
  Result<> Commit();

private:
  Conn& conn_;
  bool open_ = false;
  std::optional<Error> beginErr_;
};

}  // namespace radio::sql
