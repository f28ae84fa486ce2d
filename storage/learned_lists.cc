// Values staff typed into call forms.
#include "storage/learned_lists.h"

#include <fmt/format.h>

#include "internal/base/unicode.h"
#include "internal/learntext/learntext.h"
#include "storage/db_rows.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

constexpr int64_t kLearnedCap = 80;

}  // namespace


Result<bool> LearnedListStore::LearnList(std::string_view list, std::string_view value) {
  std::string name(TrimSpace(list));
  std::string v = normalizeLearn(name, value);
  if (name.empty() || v.empty() || conn_.Missing()) return false;
  auto fail = [&](const Error& e) { return Wrap(fmt::format("learn list {}", name), e); };

  auto s = conn_.Lock();
  sql::Tx tx(s.Conn());
  if (tx.BeginError()) return fail(*tx.BeginError());
  {
    // lower() folds A-Z only, so "Été" and "éTÉ" stay two values.
    sql::Stmt st(s.Conn(), "SELECT COUNT(*) FROM list_learn WHERE list = ?1 AND lower(value) = lower(?2)");
    st.BindAll(name, v);
    auto row = st.Step();
    if (!row) return fail(row.error());
    if (*row && st.Int(0) > 0) return false;
  }
  {
    sql::Stmt st(s.Conn(), "INSERT INTO list_learn (list, value, learned_at) VALUES (?1, ?2, ?3)");
    st.BindAll(name, v, storedTime(LocalNow()));
    if (auto r = st.Run(); !r) return fail(r.error());
  }
  int64_t count = 0;
  {
    sql::Stmt st(s.Conn(), "SELECT COUNT(*) FROM list_learn WHERE list = ?1");
    st.Bind(1, name);
    auto row = st.Step();
    if (!row) {
      IgnoreError(tx.Commit());  // what was written so far stays
      return fail(row.error());
    }
    count = *row ? st.Int(0) : 0;
  }
  if (count > kLearnedCap) {
    sql::Stmt st(s.Conn(),
                 "DELETE FROM list_learn WHERE rowid IN (SELECT rowid FROM list_learn WHERE list = ?1 "
                 "ORDER BY learned_at, value LIMIT ?2)");
    st.BindAll(name, count - kLearnedCap);
    if (auto r = st.Run(); !r) {
      IgnoreError(tx.Commit());  // what was written so far stays
      return fail(r.error());
    }
  }
  if (auto r = tx.Commit(); !r) return fail(r.error());
  if (auto r = s.WriteBack(); !r) return Fail(r.error());
  return true;
}

Result<> LearnedListStore::ReconcileLearnedLists(const std::map<std::string, std::vector<std::string>>& server) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  std::vector<std::pair<std::string, std::string>> known;
  {
    sql::Stmt st(s.Conn(), "SELECT list, value FROM list_learn");
    for (;;) {
      auto row = st.Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      std::string list, value;
      if (!sql::readInto(st, 0, list, value)) continue;
      auto it = server.find(list);
      if (it != server.end() && inList(it->second, value)) known.emplace_back(std::move(list), std::move(value));
    }
  }
  if (known.empty()) return {};
  sql::Tx tx(s.Conn());
  if (tx.BeginError()) return Fail(*tx.BeginError());
  sql::Stmt st(s.Conn(), "DELETE FROM list_learn WHERE list = ?1 AND lower(value) = lower(?2)");
  for (const auto& [list, value] : known) {
    if (auto r = st.Reset().BindAll(list, value).Run(); !r) {
      IgnoreError(tx.Commit());  // what was written so far stays
      return Wrap(fmt::format("reconcile list {}", list), r.error());
    }
  }
  if (auto r = tx.Commit(); !r) return r;
  return s.WriteBack();
}

std::map<std::string, std::vector<std::string>> LearnedListStore::LearnedLists() {
  std::map<std::string, std::vector<std::string>> out;
  if (conn_.Missing()) return out;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT list, value FROM list_learn ORDER BY learned_at, value");
  for (;;) {
    auto row = st.Step();
    if (!row || !*row) break;
    std::string list, value;
    if (sql::readInto(st, 0, list, value)) out[list].push_back(std::move(value));
  }
  return out;
}

}  // namespace radio
