#include "storage/radio_db.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "storage/play_ids.h"
#include "storage/wrap.h"

namespace radio {
namespace fs = std::filesystem;

namespace {

bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

void removeQuietly(const std::string& p) { (void)::unlink(p.c_str()); }

void removeEngineFiles(const std::string& live) {
  removeQuietly(live + "-wal");
  removeQuietly(live + "-shm");
}

// The image + ".corrupt-" + local YYYYMMDD-HHMMSS.
void quarantine(const std::string& wrapped) {
  if (!fileExists(wrapped)) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  (void)::rename(wrapped.c_str(), (wrapped + ".corrupt-" + stamp).c_str());
}

// The working copy runs in WAL mode without flushes of its own. It is never
// the durable copy: every write is sealed into radio.db, flushed, before it
// returns, and the copy is read back only after a crash of the program in
// the same boot of the system, when everything it wrote is still in the
// system's cache whether flushed or not. Flushing it would add three disk
// flushes (log header, log, file) to every write and protect nothing.
Result<> configure(sql::Conn& c) {
  sql::Stmt st(c, "PRAGMA journal_mode=WAL");
  auto row = st.Step();
  if (!row) return Fail(row.error());
  if (!*row || st.Text(0) != "wal") return Fail("journal mode: WAL not available");
  if (auto r = c.Exec("PRAGMA synchronous=OFF"); !r) return r;
  return {};
}

// The working copy is worth reading after a crash only when the system has
// not restarted since it was written: a power cut or a system crash can
// leave it with some pages new and some old, which may still pass the check.
// Its boot mark names the boot it was last opened in.
bool sameBoot(const std::string& mark) {
  std::string boot = BootID();
  if (boot.empty()) return false;
  auto stamped = ReadFile(mark);
  return stamped && *stamped == boot;
}

void stampBoot(const std::string& mark) {
  std::string boot = BootID();
  if (boot.empty()) return;
  // Unflushed on purpose: a mark lost or torn by a power cut names no boot
  // that will ever come, which only makes the copy untrusted.
  int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::write(fd, boot.data(), boot.size()) == static_cast<ssize_t>(boot.size());
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) Logf("radio.db", "boot mark {}: {}", mark, std::strerror(errno));
}

// A working copy with no tables at all (an empty file) holds nothing worth
// preferring over radio.db.
bool hasTables(sql::Conn& c) {
  sql::Stmt st(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  auto row = st.Step();
  return row && *row && st.Int(0) > 0;
}

Result<> integrity(sql::Conn& db) {
  sql::Stmt st(db, "PRAGMA integrity_check");
  auto row = st.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail("integrity check: no answer");
  std::string answer = st.Text(0);
  if (answer != "ok") return Fail("integrity check: " + answer);
  return {};
}

}  // namespace

std::string storedTime(const Time& t) { return FormatRFC3339(t); }

Time parseStoredTime(std::string_view text) {
  auto t = ParseRFC3339(text);
  return t ? *t : Time();
}

bool uidOwnedBy(std::string_view a, std::string_view b) {
  std::string x = UpperTrimASCII(a), y = UpperTrimASCII(b);
  return !x.empty() && x == y;
}

RadioDB::RadioDB() = default;
RadioDB::~RadioDB() = default;

Result<> DBConn::writeBack() {
  sealed_ = false;
  // Every committed change must be in the working file before it is sealed;
  // a partial checkpoint would seal an image without the latest write.
  sql::Stmt st(db_, "PRAGMA wal_checkpoint(FULL)");
  auto row = st.Step();
  if (!row) return Wrap("write back: checkpoint", row.error());
  if (!*row || st.Int(0) != 0 || st.Int(1) != st.Int(2)) return Fail("write back: checkpoint incomplete");
  writeBacks_.fetch_add(1, std::memory_order_relaxed);
  // The image being replaced stays as the previous one: radio.db damaged at
  // rest is healed from it rather than started empty.
  if (auto r = wrapFileKeepingPrevious(live_, wrapped_, key_, previous_); !r) return Wrap("write back", r.error());
  sealed_ = true;
  return {};
}

Result<> DBConn::coverPlayID(int64_t id) {
  if (id <= playIDCeiling_) return {};
  int64_t mark = id + kPlayIDStep;
  if (auto r = writePlayIDMark(playIDs_, mark); !r) return Wrap("play id mark", r.error());
  playIDCeiling_ = mark;
  return {};
}

namespace {

enum class restored { ok, unwrapFailed, damaged };

// Makes the working copy from one sealed image and opens it.
Result<restored> restoreFrom(sql::Conn& c, const std::string& image, const std::string& live, const Key& key) {
  if (!unwrapFile(image, live, key)) {
    removeQuietly(live);
    removeQuietly(live + ".partial");
    return restored::unwrapFailed;
  }
  if (auto r = c.Open(live); !r) return Fail(r.error());
  // A copy that the engine cannot even read as a database (a foreign image
  // sealed with our key) is damaged content like any other: it is set
  // aside, not a reason to refuse every later start.
  if (!configure(c) || !integrity(c)) {
    c.Close();
    removeQuietly(live);
    removeEngineFiles(live);
    return restored::damaged;
  }
  return restored::ok;
}

// Numbers play rows on above every id that may have been handed out
// already; see play_ids.h.
Result<> raisePlayIDs(sql::Conn& c, int64_t floor) {
  sql::Stmt up(c, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'playback_log' AND seq < ?1");
  if (auto r = up.Bind(1, floor).Run(); !r) return r;
  sql::Stmt add(c,
                "INSERT INTO sqlite_sequence (name, seq) SELECT 'playback_log', ?1 "
                "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'playback_log')");
  return add.Bind(1, floor).Run();
}

}  // namespace

Result<OpenedDB> openRadioDB(const std::string& stateDir, const Key& key) {
  if (auto r = MakeDirs(stateDir); !r) return Fail(r.error());
  auto db = std::make_shared<RadioDB>();
  DBConn& conn = db->conn_;
  conn.absent_ = false;
  conn.key_ = key;
  conn.wrapped_ = stateDir + "/radio.db";
  conn.previous_ = conn.wrapped_ + ".prev";
  conn.live_ = stateDir + "/.radio.live";
  conn.playIDs_ = stateDir + "/play_ids";
  const std::string& wrapped = conn.wrapped_;
  const std::string& previous = conn.previous_;
  const std::string& live = conn.live_;
  const std::string bootMark = live + ".boot";
  // Nobody else holds the database yet; the lock only keeps the rules.
  auto locked = conn.Lock();
  sql::Conn& c = locked.Conn();
  std::string tag;
  // The database's own count of play ids may be behind ids already sent:
  // it restarted from an older image, or empty, or lost a working copy
  // whose rows may have gone out before a write-back failed.
  bool numberAbove = false;

  // A working copy left by a crash of the program is never behind radio.db
  // (every write reaches it first) and its log may hold writes radio.db
  // lacks, so it is used when it is sound and the system has not restarted
  // since. Otherwise it is rebuilt from radio.db, without the old log: a log
  // replayed over another image would corrupt it. With no image at all, a
  // sound copy is still better than nothing.
  bool useLive = false;
  if (fileExists(live)) {
    bool worth = sameBoot(bootMark) || (!fileExists(wrapped) && !fileExists(previous));
    if (worth && c.Open(live) && configure(c) && integrity(c) && hasTables(c)) {
      useLive = true;
    } else {
      c.Close();
      removeQuietly(live);
      removeEngineFiles(live);
      numberAbove = true;
      // The working copy was all there was: its content is gone.
      if (!fileExists(wrapped) && !fileExists(previous)) tag = "healed-integrity";
    }
  }
  if (useLive) {
    // radio.db is about to be replaced by the newer working copy; one that
    // does not open is kept aside rather than overwritten.
    if (fileExists(wrapped)) {
      auto blob = ReadFile(wrapped);
      if (!blob || !unwrapBytes(*blob, key)) quarantine(wrapped);
    }
  } else {
    removeEngineFiles(live);
    bool open = false;
    if (fileExists(wrapped)) {
      auto r = restoreFrom(c, wrapped, live, key);
      if (!r) return Fail(r.error());
      open = *r == restored::ok;
      if (!open) {
        quarantine(wrapped);
        tag = *r == restored::unwrapFailed ? "healed-unwrap" : "healed-integrity";
      }
    }
    // radio.db damaged or gone: the image it replaced last, which lacks at
    // most the last write-back, before starting empty.
    if (!open && fileExists(previous)) {
      auto r = restoreFrom(c, previous, live, key);
      if (!r) return Fail(r.error());
      open = *r == restored::ok;
      if (open) {
        tag = "healed-previous";
      } else {
        quarantine(previous);
        if (tag.empty()) tag = *r == restored::unwrapFailed ? "healed-unwrap" : "healed-integrity";
      }
    }
    if (!tag.empty()) numberAbove = true;
    if (!open) {
      removeQuietly(live);
      removeEngineFiles(live);
      if (auto r = c.Open(live); !r) return Fail(r.error());
      if (auto r = configure(c); !r) {
        c.Close();
        return Fail(r.error());
      }
    }
  }
  stampBoot(bootMark);

  if (auto r = db->migrate(c); !r) {
    c.Close();
    return Fail(r.error());
  }
  std::optional<int64_t> mark = readPlayIDMark(conn.playIDs_);
  conn.playIDCeiling_ = mark.value_or(0);
  if (numberAbove) {
    int64_t floor = playIDFloor(mark, LocalNow());
    if (auto r = raisePlayIDs(c, floor); !r) {
      c.Close();
      return Fail(r.error());
    }
    Logf("radio.db", "play ids continue above {}", floor);
  }
  // A failed first write-back leaves the working copy, which the next write
  // or the next start seals.
  if (auto r = locked.WriteBack(); !r) Logf("radio.db", "write back after open: {}", r.error());
  return OpenedDB{db, tag};
}

Result<> RadioDB::WriteBackPending() {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  if (s.Sealed()) return {};
  return s.WriteBack();
}

void RadioDB::SetDeviceUID(std::string_view uid) {
  if (conn_.Missing()) return;
  {
    auto s = conn_.Lock();
    conn_.deviceUID_ = UpperTrimASCII(uid);
  }
  if (auto r = claimEmptyUIDRows(); !r) Logf("radio.db", "claim rows for this device: {}", r.error());
}

Result<> RadioDB::claimEmptyUIDRows() {
  auto s = conn_.Lock();
  if (s.DeviceUID().empty()) return {};
  std::string owner;
  {
    sql::Stmt st(s.Conn(), "SELECT uid FROM snapshot WHERE endpoint = 'config'");
    auto row = st.Step();
    if (row && *row) owner = UpperTrimASCII(st.Text(0));
  }
  if (owner.empty() || owner != s.DeviceUID()) return {};
  for (const char* table : {"server_identity", "branding", "rotation"}) {
    sql::Stmt st(s.Conn(), fmt::format("UPDATE {} SET uid = ?1 WHERE uid = ''", table));
    if (auto r = st.Bind(1, s.DeviceUID()).Run(); !r) return r;
  }
  return s.WriteBack();
}

void RadioDB::Close() {
  if (conn_.Missing()) return;
  auto s = conn_.Lock();
  if (!s.Conn().IsOpen()) return;
  auto r = s.WriteBack();
  s.Conn().Close();
  // After a failed write-back the working copy is the only copy of the last
  // writes; the next open picks it up.
  if (r) {
    removeQuietly(conn_.live_);
    removeEngineFiles(conn_.live_);
    removeQuietly(conn_.live_ + ".boot");
  } else {
    Logf("radio.db", "write back at close: {}", r.error());
  }
}

Result<> RadioDB::SaveRotationWithPlayLog(const core::CoreState& state, const PlayLogRow& row, bool* inserted) {
  if (inserted != nullptr) *inserted = false;
  if (conn_.Missing()) return {};
  std::string doc = RotationStore::document(state);
  auto s = conn_.Lock();
  {
    sql::Tx tx(s.Conn());
    if (tx.BeginError()) return Fail(*tx.BeginError());
    if (auto r = RotationStore::saveLocked(s, doc, nullptr); !r) return r;
    if (auto r = ReportQueues::insertPlayLog(s, row); !r) return r;
    if (auto r = tx.Commit(); !r) return r;
  }
  if (inserted != nullptr) *inserted = true;
  return s.WriteBack();
}

Result<> RadioDB::ClearBoundCache() {
  if (conn_.Missing()) return {};
  // Each save stamps the current device as owner, so the loads afterwards
  // find an owned but empty binding, branding and state.
  if (auto r = server_.SaveServerIdentity({}); !r) return r;
  if (auto r = server_.SaveBranding({}); !r) return r;
  return rotation_.SaveRotation({});
}

}  // namespace radio
