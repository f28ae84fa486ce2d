#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

#include "serverlink/radio_sync.h"

namespace radio {

Duration nextReconnectDelay(int attempt) {
  using namespace std::chrono;
  Duration d = seconds(5);
  while (attempt > 0 && d < seconds(60)) {
    d *= 2;
    --attempt;
  }
  if (d > seconds(60)) d = seconds(60);
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  uint64_t bits;
  {
    std::lock_guard lock(mu);
    bits = rng() >> 11;  // 53 random bits
  }
  double u = static_cast<double>(bits) / static_cast<double>(uint64_t{1} << 53);
  double f = 0.8 + 0.4 * u;
  return Duration(static_cast<int64_t>(static_cast<double>(d.count()) * f));
}

}  // namespace radio
