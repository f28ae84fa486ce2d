#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace radio {

// Starts `fn` on a thread of its own, or gives nothing when the system
// cannot create a thread now (out of threads or memory). Work that can also
// be done on the caller's thread uses this, so that a shop computer short of
// threads runs slower instead of ending the program.
std::optional<std::thread> StartThread(std::function<void()> fn);

// Test seam: the next `n` calls of StartThread fail as if the system had
// no thread to give (a test cannot run out of threads for real: root
// ignores the process limits).
void FailThreadStartsForTest(int n);

}  // namespace radio
