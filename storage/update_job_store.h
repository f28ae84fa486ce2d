#pragma once

// The self-update job at rest.

#include <optional>

#include "internal/base/error.h"
#include "internal/update/job.h"
#include "storage/db_conn.h"

namespace radio {

// Borrows the connection of its RadioDB. Safe from any thread.
class UpdateJobStore {
public:
  explicit UpdateJobStore(DBConn& conn) : conn_(conn) {}

  Result<> SaveUpdateJob(const update::Job& job);
  std::optional<update::Job> LoadUpdateJob();

private:
  DBConn& conn_;
};

}  // namespace radio
