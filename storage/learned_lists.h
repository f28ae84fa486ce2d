#pragma once

// Values staff typed into call forms, kept per list until the server's own
// list holds them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "storage/db_conn.h"

namespace radio {

// Borrows the connection of its RadioDB. Safe from any thread.
class LearnedListStore {
public:
  explicit LearnedListStore(DBConn& conn) : conn_(conn) {}

  // True when the value was new to the list.
  Result<bool> LearnList(std::string_view list, std::string_view value);
  // Forgets the learned values the server's lists now hold.
  Result<> ReconcileLearnedLists(const std::map<std::string, std::vector<std::string>>& server);
  std::map<std::string, std::vector<std::string>> LearnedLists();

private:
  DBConn& conn_;
};

}  // namespace radio
