#pragma once

// What the page-state feed needs to know about the window: whether it is on
// screen (a hidden, minimised or tray-iconified window is fed nothing), and
// whether the page asked for the whole state again (it has just loaded).
//
// Threads: SetShown runs on the window shell's thread, AskWhole on a page
// call worker, WaitShown and TakeWhole on the feed task. `mu_` guards every
// member below it; the application object owns the one instance.

#include <condition_variable>
#include <mutex>

#include "internal/base/context.h"

namespace radio {

class pageWatch {
public:
  void SetShown(bool shown);
  // Returns at once while the window is shown; blocks while it is hidden.
  // False when the context ended first.
  bool WaitShown(const Context& c);
  // The next TakeWhole answers true, once.
  void AskWhole();
  bool TakeWhole();
  // True while a WaitShown blocks (tests).
  bool Parked();

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool shown_ = true;
  bool whole_ = false;
  bool parked_ = false;
};

}  // namespace radio
