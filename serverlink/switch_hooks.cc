// The session's calls into the server selector. Until the selector joins,
// the endpoint never changes on its own: no transitions, no trials, no
// timers, and dials are bounded only by the handshake limit.

#include "serverlink/radio_sync.h"

namespace radio {

struct RadioSync::selectorTimers {};

bool RadioSync::applyDueTransitions() { return false; }
std::pair<bool, bool> RadioSync::trialsRunning() { return {false, false}; }
bool RadioSync::startTrialAfterSession() { return false; }
Duration RadioSync::lowerWait(Duration d) { return d; }
std::optional<Duration> RadioSync::dialStarted(const std::string&) { return std::nullopt; }
std::shared_ptr<RadioSync::selectorTimers> RadioSync::armSelectorTimers() { return nullptr; }
std::optional<Context::Clock::time_point> RadioSync::nextSelectorTimer(selectorTimers*) { return std::nullopt; }
void RadioSync::fireSelectorTimers(selectorTimers*, Context::Clock::time_point) {}

}  // namespace radio
