#include "serverlink/conn_stats.h"

#include <chrono>

namespace radio {

void connStats::sessionOpened(Time t) {
  std::lock_guard lock(mu);
  f.open = true;
  f.since = t;
  f.opened += 1;
}

void connStats::sessionClosed(Time t) {
  std::lock_guard lock(mu);
  if (f.open) {
    f.open = false;
    f.endAt = t;
  }
  f.pingAt = f.pongAt = f.waitAt = f.idleAt = Time();
}

void connStats::failed(const Error* err) {
  if (!err) return;
  std::lock_guard lock(mu);
  f.lastErr = err->Text();
}

void connStats::pingSent(Time t) {
  std::lock_guard lock(mu);
  if (!f.open) return;
  f.pingAt = t;
  if (f.waitAt.IsZero()) f.waitAt = t;
}

void connStats::pongSeen(Time t) {
  std::lock_guard lock(mu);
  if (!f.open) return;
  f.pongAt = t;
  f.waitAt = Time();
}

void connStats::readIdle(Time t) {
  std::lock_guard lock(mu);
  f.idleAt = t;
}

void connStats::readBusy() {
  std::lock_guard lock(mu);
  f.idleAt = Time();
}

bool connStats::stalled(Time now, Duration grace) {
  std::lock_guard lock(mu);
  return f.open && !f.waitAt.IsZero() && now.Sub(f.waitAt) > grace;
}

bool connStats::suspect(Time now, Duration grace) {
  std::lock_guard lock(mu);
  if (!f.open || f.waitAt.IsZero() || f.idleAt.IsZero()) return false;
  Time later = f.waitAt.After(f.idleAt) ? f.waitAt : f.idleAt;
  return now.Sub(later) > grace;
}

Duration connStats::age(Time now) {
  std::lock_guard lock(mu);
  if (f.open && !f.since.IsZero()) return now.Sub(f.since);
  return Duration(0);
}

std::string connStats::state() {
  std::lock_guard lock(mu);
  if (f.open) return "up";
  if (f.opened > 0) return "down";
  return "connecting";
}

connStats::fields connStats::snapshot() {
  std::lock_guard lock(mu);
  return f;
}

namespace {
int64_t wholeSeconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }
std::string utcSeconds(const Time& t) { return FormatRFC3339(Time::FromUnix(t.UnixSeconds()).UTC()); }
}  // namespace

nlohmann::json connStats::report(Time now) {
  std::lock_guard lock(mu);
  nlohmann::json r = {
      {"connected", f.open},
      {"dials", f.opened},
      {"reconnects", f.opened > 1 ? f.opened - 1 : 0},
      {"lastError", f.lastErr},
      {"pingAgeSec", f.pingAt.IsZero() ? -1 : wholeSeconds(now.Sub(f.pingAt))},
      {"pongAgeSec", f.pongAt.IsZero() ? -1 : wholeSeconds(now.Sub(f.pongAt))},
      {"uptimeSec", f.open && !f.since.IsZero() ? wholeSeconds(now.Sub(f.since)) : 0},
  };
  if (f.open && !f.since.IsZero()) r["since"] = utcSeconds(f.since);
  if (!f.endAt.IsZero()) r["endedAt"] = utcSeconds(f.endAt);
  return r;
}

}  // namespace radio
