#pragma once

#include <chrono>
#include <thread>

namespace radio {

// Waits until pred holds, looking again every few milliseconds, for at most
// `bound`; answers whether it held. Tests wait on a condition, never on a
// fixed time, so a loaded machine only makes them slower.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(90)) {
  auto limit = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= limit) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace radio
