#pragma once

#include <string_view>

#include <fmt/format.h>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "storage/radiolog.h"

namespace radio {

// The radio goes on when the disk refuses a write it can do without (a shop
// must keep playing), but a refused write must not pass in silence: a disk
// that is failing shows in the process log and, where there is one, the
// trace. Answers whether the write was stored.
template <class T>
bool noteStored(const RadioLog* trace, std::string_view what, const Result<T>& r) {
  if (r) return true;
  LogPlain(fmt::format("store {} failed: {}", what, r.error().Text()));
  if (trace != nullptr) trace->Event("db.store_failed", {{"what", what}, {"error", r.error().Text()}});
  return false;
}

}  // namespace radio
