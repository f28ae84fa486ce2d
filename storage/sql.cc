#include "storage/sql.h"

namespace radio::sql {

Result<> Conn::Open(const std::string& path) {
  Close();
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = LastError("open database");
    Close();
    return Fail(e);
  }
  sqlite3_extended_result_codes(db_, 1);
  return {};
}

void Conn::Close() {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Error Conn::LastError(std::string_view what) const {
  const char* msg = db_ != nullptr ? sqlite3_errmsg(db_) : "database is closed";
  return Error(std::string(what) + ": " + msg);
}

Result<> Conn::Exec(std::string_view sqlText) {
  if (db_ == nullptr) return Fail("sql: database is closed");
  std::string text(sqlText);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Fail("sql: " + msg);
  }
  return {};
}

Stmt::Stmt(Conn& c, std::string_view sqlText) : conn_(c) {
  if (!c.IsOpen()) {
    prepErr_ = Error("sql: database is closed");
    return;
  }
  int rc = sqlite3_prepare_v2(c.Raw(), sqlText.data(), static_cast<int>(sqlText.size()), &st_, nullptr);
  if (rc != SQLITE_OK) prepErr_ = c.LastError("sql prepare");
}

Stmt::~Stmt() { sqlite3_finalize(st_); }

Stmt& Stmt::Bind(int i, int64_t v) {
  if (st_ != nullptr && sqlite3_bind_int64(st_, i, v) != SQLITE_OK && !bindErr_) {
    bindErr_ = conn_.LastError("sql bind");
  }
  return *this;
}

Stmt& Stmt::Bind(int i, std::string_view text) {
  if (st_ != nullptr &&
      sqlite3_bind_text64(st_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK &&
      !bindErr_) {
    bindErr_ = conn_.LastError("sql bind");
  }
  return *this;
}

Stmt& Stmt::BindBlob(int i, std::string_view bytes) {
  // A zero-length blob must stay a blob, not NULL, for NOT NULL columns.
  static const char empty = 0;
  const char* p = bytes.empty() ? &empty : bytes.data();
  if (st_ != nullptr && sqlite3_bind_blob64(st_, i, p, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK &&
      !bindErr_) {
    bindErr_ = conn_.LastError("sql bind");
  }
  return *this;
}

Stmt& Stmt::BindNull(int i) {
  if (st_ != nullptr && sqlite3_bind_null(st_, i) != SQLITE_OK && !bindErr_) {
    bindErr_ = conn_.LastError("sql bind");
  }
  return *this;
}

Result<bool> Stmt::Step() {
  if (prepErr_) return Fail(*prepErr_);
  if (bindErr_) return Fail(*bindErr_);
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(conn_.LastError("sql"));
}

Result<> Stmt::Run() {
  for (;;) {
    auto r = Step();
    if (!r) return Fail(r.error());
    if (!*r) return {};
  }
}

Stmt& Stmt::Reset() {
  if (st_ != nullptr) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  bindErr_.reset();
  return *this;
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
int Stmt::ColumnType(int col) const { return sqlite3_column_type(st_, col); }
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

Tx::Tx(Conn& c) : conn_(c) {
  if (auto r = c.Exec("BEGIN IMMEDIATE"); !r) {
    beginErr_ = r.error();
  } else {
    open_ = true;
  }
}

Tx::~Tx() {
  if (open_) (void)conn_.Exec("ROLLBACK");
}

Result<> Tx::Commit() {
  if (beginErr_) return Fail(*beginErr_);
  open_ = false;
  return conn_.Exec("COMMIT");
}

}  // namespace radio::sql
