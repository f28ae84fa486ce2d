#pragma once

// The session's seams: its clocks and every period, grace and wait it goes
// by, each zero (or empty) for the built-in value. Tests and benchmarks set
// them; the program leaves them alone. Set before the session runs and read
// by every task after, without a lock: nothing changes them while it runs.

#include <chrono>
#include <functional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/time.h"

namespace radio {

struct linkTuning {
  // A fixed server URL (source "env", state "active"); "" = the selector's.
  std::string wsURL;
  // The time source of the selector calls and of the times the session
  // sends or shows; empty = wall clock.
  std::function<Time()> clock;
  // The clock every interval and deadline of the session goes by
  // (heartbeat period, play-log pause and resend, link ages and graces,
  // uptime), so a wall clock set back or forward changes none of them;
  // empty = the steady clock.
  std::function<Context::Clock::time_point()> steadyClock;
  // The reconnect delay; empty = nextReconnectDelay.
  std::function<Duration(int attempt)> backoff;

  Duration pingEvery{0};       // default 10 s
  Duration pollEvery{0};       // default 30 s
  Duration refreshEvery{0};    // default 10 min
  Duration readTimeout{0};     // default 45 s
  Duration pongGrace{0};       // default 15 s
  Duration suspectGrace{0};    // default 5 s
  Duration deskTimeout{0};     // default 10 s
  Duration deskUIWait{0};      // default 5 s
  Duration synthTimeout{0};    // default 50 s
  Duration rewriteTimeout{0};  // default 15 s

  Time now() const { return clock ? clock() : LocalNow(); }
  Context::Clock::time_point steadyNow() const { return steadyClock ? steadyClock() : Context::Clock::now(); }
  static Duration orDefault(Duration d, Duration def) { return d > Duration(0) ? d : def; }
};

}  // namespace radio
