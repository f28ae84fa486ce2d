#pragma once

// Helpers for the database tests: a fixed test key, and a look inside the
// sealed radio.db through a plain copy opened with SQLite.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "storage/radio_db.h"
#include "storage/sql.h"
#include "storage/wrap.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {

// Runs SQL on the database's own connection, as the data-access classes do:
// "PRAGMA query_only = ON" makes every later write fail like a full disk.
struct RadioDBTestPeer {
  static Result<> Exec(RadioDB& db, std::string_view sqlText) {
    auto s = db.conn_.Lock();
    return s.Conn().Exec(sqlText);
  }
  // Queues play rows as EnqueuePlayLog queues each, with one write-back for
  // them all: a backlog of a thousand rows set up without a thousand
  // write-backs.
  static Result<> EnqueuePlayLogs(RadioDB& db, const std::vector<PlayLogRow>& rows) {
    auto s = db.conn_.Lock();
    for (const auto& row : rows)
      if (auto r = ReportQueues::insertPlayLog(s, row); !r) return r;
    return s.WriteBack();
  }
};

}  // namespace radio

namespace radio::dbtest {

inline std::shared_ptr<RadioDB> MustOpen(const std::string& dir, std::string* tag = nullptr) {
  auto r = openRadioDB(dir, testing::TestKey());
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  if (!r) return nullptr;
  if (tag != nullptr) *tag = r->healed;
  return r->db;
}

// Unwraps radio.db of `dir` into `copy` and opens it read-only.
inline std::unique_ptr<sql::Conn> OpenSealedCopy(const std::string& dir, const std::string& copy) {
  auto c = std::make_unique<sql::Conn>();
  if (!unwrapFile(dir + "/radio.db", copy, testing::TestKey())) return nullptr;
  if (!c->Open(copy)) return nullptr;
  return c;
}

inline int64_t CountRows(sql::Conn& c, const std::string& table) {
  sql::Stmt st(c, "SELECT COUNT(*) FROM " + table);
  auto row = st.Step();
  return row && *row ? st.Int(0) : -1;
}

}  // namespace radio::dbtest
