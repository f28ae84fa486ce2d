#include "serverlink/selector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"
#include "serverlink/relay_net.h"
#include "serverlink/store_failure.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

bool set(const Time& t) { return !t.IsZero(); }

// A clock that started at `since` has run `len` by `now`. A clock reading
// before the start (the wall clock went back) counts as run out.
bool due(const Time& since, Duration len, const Time& now) { return now < since || now.Sub(since) >= len; }

Duration left(const Time& since, Duration len, const Time& now) {
  if (due(since, len, now)) return Duration::zero();
  return len - now.Sub(since);
}

std::string folderOf(const std::shared_ptr<RadioDB>& rdb) {
  if (!rdb || rdb->wrapped().empty()) return {};
  auto parent = std::filesystem::path(rdb->wrapped()).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

Error sysError(std::string_view op, int err) { return Error(fmt::format("{}: {}", op, std::strerror(err))); }

}  // namespace

serverSelector::serverSelector(Options opts, const Time& now)
    : uid_(std::move(opts.uid)),
      root_(std::move(opts.root)),
      rdb_(std::move(opts.rdb)),
      dir_(folderOf(rdb_)),
      keys_(std::move(opts.keys)),
      directURL_(std::move(opts.directURL)),
      relayOrigin_(opts.relayOrigin ? std::move(opts.relayOrigin)
                                    : [](std::string_view url) { return sharedRelayNet()->relayOrigin(url); }) {
  load(now);
}

// ---- persistence ----

serverState serverSelector::sanitize(serverState st, const Time& now) const {
  auto keep = [&](const std::optional<serverPush>& p) {
    return p && st.LastSeq >= p->Seq && pushURLValid(p->URL) && verifyServerPush(keys_, uid_, *p).has_value();
  };
  if (!keep(st.Confirmed)) st.Confirmed.reset();
  if (!keep(st.Trial)) {
    st.Trial.reset();
    st.TrialSince = Time();
  } else if (st.TrialSince.After(now)) {
    st.TrialSince = now;
  }
  return st;
}

void serverSelector::load(const Time& now) {
  std::lock_guard lock(mu_);
  std::optional<std::string> dbCopy, fileCopy;
  if (rdb_) dbCopy = rdb_->Server().LoadServerPush();
  if (!dir_.empty()) {
    if (auto r = ReadFile(dir_ + "/server-push.json")) fileCopy = std::move(*r);
  }
  serverState best;
  for (const auto* copy : {&dbCopy, &fileCopy}) {
    if (!*copy) continue;
    auto st = decodeServerState(**copy);
    if (!st || st->UID != uid_) continue;
    serverState clean = sanitize(std::move(*st), now);
    if (clean.rank() > best.rank()) best = std::move(clean);
  }
  if (best.LastSeq == 0) return;
  st_ = std::move(best);
  reverted_ = st_.revertedLast();
  if (fallbackLocked() && !st_.Trial) relayRetrySince_ = now;
  std::string bytes = encodeServerState(st_);
  if (dbCopy != bytes || fileCopy != bytes) saveLocked();
}

void serverSelector::saveLocked() {
  st_.UID = uid_;
  std::string bytes = encodeServerState(st_);
  // A copy that failed stays stale; the next start ranks both and rewrites.
  if (rdb_) noteStored(nullptr, "server choice", rdb_->Server().SaveServerPush(bytes));
  if (!dir_.empty()) noteStored(nullptr, "server-push.json", writeFileAtomic(dir_ + "/server-push.json", bytes));
}

serverState serverSelector::stored() {
  std::lock_guard lock(mu_);
  return st_;
}

// ---- endpoint ----

bool serverSelector::labLocked() const { return labEndpoint(root_).has_value(); }

endpointReport serverSelector::current() {
  std::lock_guard lock(mu_);
  return currentLocked();
}

endpointReport serverSelector::currentLocked() {
  if (auto lab = labEndpoint(root_)) return *lab;
  if (st_.Trial) return {st_.Trial->URL, "panel", st_.Trial->Seq, "probation"};
  if (!deviceTrial_.empty()) return {deviceTrial_, "device", 0, "probation"};
  if (st_.Confirmed) {
    const serverPush& c = *st_.Confirmed;
    if (set(relayTrySince_)) return {c.URL, "panel", c.Seq, "fallback"};
    if (fallbackLocked() || set(directSince_)) return {directURL_, "panel", c.Seq, "fallback"};
    return {c.URL, "panel", c.Seq, reverted_ ? "reverted" : "active"};
  }
  return staticEndpoint(root_, reverted_ ? "reverted" : "active", directURL_);
}

std::string serverSelector::watchedRelayLocked() {
  if (!st_.Confirmed || st_.Trial || fallbackLocked() || set(directSince_)) return {};
  if (relayOrigin_(st_.Confirmed->URL).empty() || labLocked()) return {};
  return st_.Confirmed->URL;
}

bool serverSelector::relayTryAllowedLocked() {
  return fallbackLocked() && !st_.Trial && !relayOrigin_(st_.Confirmed->URL).empty() && !labLocked();
}

// ---- pushes ----

Result<bool> serverSelector::offerPush(std::string_view payload, const Time& now) {
  auto parsed = parseServerPush(payload);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->present) return false;
  const serverPush& p = parsed->push;
  if (auto r = verifyServerPush(keys_, uid_, p); !r) return std::unexpected(r.error());

  std::lock_guard lock(mu_);
  bool retry = p.Seq == st_.RevertedSeq && !st_.Trial && !fallbackLocked() && due(st_.RevertedAt, kRetry, now);
  if (p.Seq < st_.LastSeq) return Fail(Error("seq"));
  if (p.Seq == st_.LastSeq && !retry) return false;
  if (!pushURLValid(p.URL)) return Fail(Error("url"));
  if (labLocked()) return Fail(Error("lab override"));
  if (!st_.Trial) {
    // A push that interrupts a direct trial leaves the relay counted as dead,
    // so a reverted push lets the direct trial start again at once.
    heldFailing_ = set(directSince_) ? now.Add(-kRelayDead) : failingSince_;
  }
  st_.LastSeq = p.Seq;
  st_.Trial = p;
  st_.TrialSince = now;
  deviceTrial_.clear();
  deviceSince_ = Time();
  st_.RevertedSeq = 0;
  st_.RevertedAt = Time();
  failingSince_ = directSince_ = relayRetrySince_ = relayTrySince_ = Time();
  saveLocked();
  return true;
}

bool serverSelector::confirm(std::string_view url, const Time& now) {
  std::lock_guard lock(mu_);
  if (!st_.Trial || url != st_.Trial->URL || due(st_.TrialSince, kProbation, now)) return false;
  st_.Confirmed = st_.Trial;
  st_.Trial.reset();
  st_.TrialSince = Time();
  st_.FallbackSeq = 0;
  heldFailing_ = Time();
  reverted_ = false;
  saveLocked();
  return true;
}

bool serverSelector::expire(const Time& now) {
  std::lock_guard lock(mu_);
  if (!st_.Trial || !due(st_.TrialSince, kProbation, now)) return false;
  st_.RevertedSeq = st_.Trial->Seq;
  st_.RevertedAt = now;
  st_.Trial.reset();
  st_.TrialSince = Time();
  reverted_ = true;
  failingSince_ = heldFailing_;
  heldFailing_ = Time();
  if (fallbackLocked()) relayRetrySince_ = now;
  saveLocked();
  return true;
}

// ---- device URL ----

serverSelector::deviceAnswer serverSelector::setDeviceURL(std::string_view input, const Time& now) {
  std::lock_guard lock(mu_);
  if (st_.Trial) return {"locked"};
  if (root_.empty()) return {"error"};
  std::string path = deviceFile();
  if (TrimSpace(input).empty()) {
    std::string before = currentLocked().URL;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      LogPlain(fmt::format("server: remove {}: {}", path, std::strerror(errno)));
      return {"error"};
    }
    deviceTrial_.clear();
    deviceSince_ = Time();
    return {"cleared", currentLocked().URL != before};
  }
  if (labLocked() || st_.Confirmed) return {"locked"};
  std::string url = parseDeviceURL(input);
  if (url.empty() || !deviceInputValid(url)) return {"invalid"};
  Result<> ok = dirWritable(root_);
  if (ok) ok = replaceable(path);
  if (!ok) {
    LogPlain(fmt::format("server: {} not writable: {}", path, ok.error().Text()));
    return {"error"};
  }
  deviceTrial_ = url;
  deviceSince_ = now;
  return {"testing", true};
}

Result<bool> serverSelector::confirmDevice(std::string_view url, const Time& now) {
  std::lock_guard lock(mu_);
  if (deviceTrial_.empty() || url != deviceTrial_ || due(deviceSince_, kProbation, now)) return false;
  if (auto r = writeFileAtomic(deviceFile(), deviceTrial_ + "\n"); !r) return std::unexpected(r.error());
  deviceTrial_.clear();
  deviceSince_ = Time();
  reverted_ = false;
  return true;
}

bool serverSelector::expireDevice(const Time& now) {
  std::lock_guard lock(mu_);
  if (deviceTrial_.empty() || !due(deviceSince_, kProbation, now)) return false;
  deviceTrial_.clear();
  deviceSince_ = Time();
  reverted_ = true;
  return true;
}

bool serverSelector::dropDevice(std::string_view url) {
  std::lock_guard lock(mu_);
  if (deviceTrial_.empty() || url != deviceTrial_) return false;
  deviceTrial_.clear();
  deviceSince_ = Time();
  reverted_ = true;
  return true;
}

// ---- relay watch ----

void serverSelector::dialStarted(std::string_view url, const Time& now) {
  std::lock_guard lock(mu_);
  // The failing clock runs from the first dial after the relay last
  // registered the player; later dials leave it alone.
  if (!set(failingSince_) && url == watchedRelayLocked()) failingSince_ = now;
}

bool serverSelector::registered(std::string_view url, bool real, const Time& now) {
  std::lock_guard lock(mu_);
  if (std::string relay = watchedRelayLocked(); !relay.empty() && url == relay) failingSince_ = Time();
  if (st_.Confirmed && url == st_.Confirmed->URL) heldFailing_ = Time();
  if (set(relayTrySince_) && st_.Confirmed && url == st_.Confirmed->URL && !due(relayTrySince_, kRelayTry, now)) {
    relayTrySince_ = Time();
    st_.FallbackSeq = 0;
    st_.FallbackGen++;
    saveLocked();
    return true;
  }
  if (set(directSince_) && url == directURL_ && real && !due(directSince_, kDirectTrial, now) && st_.Confirmed) {
    directSince_ = Time();
    st_.FallbackSeq = st_.Confirmed->Seq;
    st_.FallbackGen++;
    relayRetrySince_ = now;
    saveLocked();
    return true;
  }
  return false;
}

bool serverSelector::startDirectTrial(const Time& now) {
  std::lock_guard lock(mu_);
  if (watchedRelayLocked().empty() || !set(failingSince_) || !due(failingSince_, kRelayDead, now)) return false;
  failingSince_ = Time();
  directSince_ = now;
  return true;
}

bool serverSelector::endDirectTrial(const Time& now) {
  std::lock_guard lock(mu_);
  if (!set(directSince_) || !due(directSince_, kDirectTrial, now)) return false;
  directSince_ = Time();
  failingSince_ = now;
  return true;
}

bool serverSelector::startRelayTry(const Time& now) {
  std::lock_guard lock(mu_);
  if (!relayTryAllowedLocked() || !set(relayRetrySince_) || !due(relayRetrySince_, kRelayRetry, now)) return false;
  relayRetrySince_ = Time();
  relayTrySince_ = now;
  return true;
}

bool serverSelector::endRelayTry(const Time& now) {
  std::lock_guard lock(mu_);
  if (!set(relayTrySince_) || !due(relayTrySince_, kRelayTry, now)) return false;
  relayTrySince_ = Time();
  relayRetrySince_ = now;
  return true;
}

// ---- time left ----

std::optional<Duration> serverSelector::probationLeft(const Time& now) {
  std::lock_guard lock(mu_);
  if (st_.Trial) return left(st_.TrialSince, kProbation, now);
  if (!deviceTrial_.empty()) return left(deviceSince_, kProbation, now);
  return std::nullopt;
}

std::optional<Duration> serverSelector::deadLeft(const Time& now) {
  std::lock_guard lock(mu_);
  if (watchedRelayLocked().empty() || !set(failingSince_)) return std::nullopt;
  return left(failingSince_, kRelayDead, now);
}

std::optional<Duration> serverSelector::directTrialLeft(const Time& now) {
  std::lock_guard lock(mu_);
  if (!set(directSince_)) return std::nullopt;
  return left(directSince_, kDirectTrial, now);
}

std::optional<Duration> serverSelector::relayRetryLeft(const Time& now) {
  std::lock_guard lock(mu_);
  if (!relayTryAllowedLocked() || !set(relayRetrySince_)) return std::nullopt;
  return left(relayRetrySince_, kRelayRetry, now);
}

std::optional<Duration> serverSelector::relayTryLeft(const Time& now) {
  std::lock_guard lock(mu_);
  if (!set(relayTrySince_)) return std::nullopt;
  return left(relayTrySince_, kRelayTry, now);
}

// ---- file checks ----

Result<> replaceable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(sysError("stat " + path, errno));
  }
  if (S_ISDIR(st.st_mode)) return Fail(Error("is a directory"));
  if ((st.st_mode & S_IWUSR) == 0) return Fail(Error("read-only"));
  return {};
}

Result<> dirWritable(const std::string& folder) {
  std::string tmpl = folder + "/server.url.XXXXXX.tmp";
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) return Fail(sysError("create temporary file in " + folder, errno));
  Result<> out;
  if (::close(fd) != 0) out = Fail(sysError("close " + tmpl, errno));
  if (::unlink(tmpl.c_str()) != 0 && out) out = Fail(sysError("remove " + tmpl, errno));
  return out;
}

}  // namespace radio
