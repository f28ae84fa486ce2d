#include "internal/base/threads.h"

#include <atomic>
#include <system_error>

namespace radio {

namespace {
std::atomic<int> failStarts{0};
}  // namespace

std::optional<std::thread> StartThread(std::function<void()> fn) {
  for (int left = failStarts.load(); left > 0;) {
    if (failStarts.compare_exchange_weak(left, left - 1)) return std::nullopt;
  }
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void FailThreadStartsForTest(int n) { failStarts.store(n); }

}  // namespace radio
