#include "serverlink/conn_stats.h"

#include <algorithm>
#include <chrono>

namespace radio {
namespace {
using monoTime = connStats::monoTime;
bool set(monoTime t) { return t != monoTime{}; }
}  // namespace

void connStats::sessionOpened(linkTime t) {
  std::lock_guard lock(mu);
  f.open = true;
  f.since = t.wall;
  f.sinceMono = t.mono;
  f.opened += 1;
}

void connStats::sessionClosed(linkTime t) {
  std::lock_guard lock(mu);
  if (f.open) {
    f.open = false;
    f.endAt = t.wall;
  }
  f.pingAt = f.pongAt = f.waitAt = f.idleAt = monoTime{};
}

void connStats::failed(const Error* err) {
  if (!err) return;
  std::lock_guard lock(mu);
  f.lastErr = err->Text();
}

void connStats::pingSent(linkTime t) {
  std::lock_guard lock(mu);
  if (!f.open) return;
  f.pingAt = t.mono;
  if (!set(f.waitAt)) f.waitAt = t.mono;
}

void connStats::pongSeen(linkTime t) {
  std::lock_guard lock(mu);
  if (!f.open) return;
  f.pongAt = t.mono;
  f.waitAt = monoTime{};
}

void connStats::readIdle(linkTime t) {
  std::lock_guard lock(mu);
  f.idleAt = t.mono;
}

void connStats::readBusy() {
  std::lock_guard lock(mu);
  f.idleAt = monoTime{};
}

bool connStats::stalled(linkTime now, Duration grace) {
  std::lock_guard lock(mu);
  return f.open && set(f.waitAt) && now.mono - f.waitAt > grace;
}

bool connStats::suspect(linkTime now, Duration grace) {
  std::lock_guard lock(mu);
  if (!f.open || !set(f.waitAt) || !set(f.idleAt)) return false;
  return now.mono - std::max(f.waitAt, f.idleAt) > grace;
}

Duration connStats::age(linkTime now) {
  std::lock_guard lock(mu);
  if (f.open && set(f.sinceMono)) return now.mono - f.sinceMono;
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

nlohmann::json connStats::report(linkTime now) {
  std::lock_guard lock(mu);
  const bool up = f.open && set(f.sinceMono);
  nlohmann::json r = {
      {"connected", f.open},
      {"dials", f.opened},
      {"reconnects", f.opened > 1 ? f.opened - 1 : 0},
      {"lastError", f.lastErr},
      {"pingAgeSec", set(f.pingAt) ? wholeSeconds(now.mono - f.pingAt) : -1},
      {"pongAgeSec", set(f.pongAt) ? wholeSeconds(now.mono - f.pongAt) : -1},
      {"uptimeSec", up ? wholeSeconds(now.mono - f.sinceMono) : 0},
  };
  if (up) r["since"] = utcSeconds(f.since);
  if (!f.endAt.IsZero()) r["endedAt"] = utcSeconds(f.endAt);
  return r;
}

}  // namespace radio
