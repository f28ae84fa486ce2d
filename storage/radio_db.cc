#include "storage/radio_db.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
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

// radio.db + ".corrupt-" + local YYYYMMDD-HHMMSS.
void quarantine(const std::string& wrapped) {
  if (!fileExists(wrapped)) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  (void)::rename(wrapped.c_str(), (wrapped + ".corrupt-" + stamp).c_str());
}

// The working copy runs in WAL mode. Each write is checkpointed and sealed
// into radio.db before it returns, so NORMAL is enough: a checkpoint syncs
// the log before it copies it and the database file after.
Result<> configure(sql::Conn& c) {
  sql::Stmt st(c, "PRAGMA journal_mode=WAL");
  auto row = st.Step();
  if (!row) return Fail(row.error());
  if (!*row || st.Text(0) != "wal") return Fail("journal mode: WAL not available");
  if (auto r = c.Exec("PRAGMA synchronous=NORMAL"); !r) return r;
  return {};
}

// A working copy with no tables at all (an empty file) holds nothing worth
// preferring over radio.db.
bool hasTables(sql::Conn& c) {
  sql::Stmt st(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  auto row = st.Step();
  return row && *row && st.Int(0) > 0;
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

Result<> RadioDB::integrity(sql::Conn& db) {
  sql::Stmt st(db, "PRAGMA integrity_check");
  auto row = st.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail("integrity check: no answer");
  std::string answer = st.Text(0);
  if (answer != "ok") return Fail("integrity check: " + answer);
  return {};
}

Result<> DBConn::writeBack() {
  sealed_ = false;
  // Every committed change must be in the working file before it is sealed;
  // a partial checkpoint would seal an image without the latest write.
  sql::Stmt st(db_, "PRAGMA wal_checkpoint(FULL)");
  auto row = st.Step();
  if (!row) return Wrap("write back: checkpoint", row.error());
  if (!*row || st.Int(0) != 0 || st.Int(1) != st.Int(2)) return Fail("write back: checkpoint incomplete");
  writeBacks_.fetch_add(1, std::memory_order_relaxed);
  if (auto r = wrapFile(live_, wrapped_, key_); !r) return Wrap("write back", r.error());
  sealed_ = true;
  return {};
}

Result<OpenedDB> openRadioDB(const std::string& stateDir, const Key& key) {
  if (auto r = MakeDirs(stateDir); !r) return Fail(r.error());
  auto db = std::make_shared<RadioDB>();
  DBConn& conn = db->conn_;
  conn.absent_ = false;
  conn.key_ = key;
  conn.wrapped_ = stateDir + "/radio.db";
  conn.live_ = stateDir + "/.radio.live";
  const std::string& wrapped = conn.wrapped_;
  const std::string& live = conn.live_;
  // Nobody else holds the database yet; the lock only keeps the rules.
  auto locked = conn.Lock();
  sql::Conn& c = locked.Conn();
  std::string tag;

  // A working copy left by a crash is never behind radio.db (every write
  // reaches it first) and its log may hold writes radio.db lacks, so it is
  // used when it is sound. Otherwise it is rebuilt from radio.db, without the
  // old log: a log replayed over another image would corrupt it.
  bool useLive = false;
  if (fileExists(live)) {
    if (c.Open(live) && configure(c) && RadioDB::integrity(c) && hasTables(c)) {
      useLive = true;
    } else {
      c.Close();
      removeQuietly(live);
      removeEngineFiles(live);
      // The working copy was all there was: its content is gone.
      if (!fileExists(wrapped)) tag = "healed-integrity";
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
    if (fileExists(wrapped)) {
      removeEngineFiles(live);
      if (!unwrapFile(wrapped, live, key)) {
        quarantine(wrapped);
        removeQuietly(live);
        removeQuietly(live + ".partial");
        tag = "healed-unwrap";
      }
    }
    if (auto r = c.Open(live); !r) return Fail(r.error());
    // A copy that the engine cannot even read as a database (a foreign image
    // sealed with our key) is damaged content like any other: it is set
    // aside, not a reason to refuse every later start.
    if (!configure(c) || !RadioDB::integrity(c)) {
      c.Close();
      quarantine(wrapped);
      removeQuietly(live);
      removeEngineFiles(live);
      if (auto r = c.Open(live); !r) return Fail(r.error());
      if (auto r = configure(c); !r) {
        c.Close();
        return Fail(r.error());
      }
      tag = "healed-integrity";
    }
  }

  if (auto r = db->migrate(c); !r) {
    c.Close();
    return Fail(r.error());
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
  } else {
    Logf("radio.db", "write back at close: {}", r.error());
  }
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
