#include <gtest/gtest.h>

#include "serverlink/radio_sync.h"

namespace radio {
namespace {

TEST(NextReconnectDelay, DoublesFromFiveSecondsToAMinuteWithSpread) {
  using namespace std::chrono;
  struct Case {
    int attempt;
    seconds base;
  } cases[] = {{0, 5s}, {1, 10s}, {2, 20s}, {3, 40s}, {4, 60s}, {10, 60s}, {1000, 60s}};
  for (const auto& c : cases) {
    Duration lo = Duration::max(), hi = Duration::min();
    for (int i = 0; i < 2000; ++i) {
      Duration d = nextReconnectDelay(c.attempt);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    Duration base = c.base;
    EXPECT_GE(lo, base * 8 / 10) << c.attempt;
    EXPECT_LT(hi, base * 12 / 10) << c.attempt;
    // The factor is spread over the range, not a constant.
    EXPECT_LT(lo, base * 9 / 10) << c.attempt;
    EXPECT_GT(hi, base * 11 / 10) << c.attempt;
  }
}

}  // namespace
}  // namespace radio
