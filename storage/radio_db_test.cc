// Life cycle of the database file: first open, quarantine and healing, the
// working copy left by a crash, write-back failures and the schema upgrade.
#include "storage/radio_db.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/radio_db_test_util.h"
#include "testing/test_key.h"

namespace radio {
namespace {

using dbtest::CountRows;
using dbtest::MustOpen;
using dbtest::OpenSealedCopy;
using testing::TestKey;

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

std::vector<std::string> quarantined(const std::string& dir) {
  std::vector<std::string> out;
  // radio.db.corrupt-YYYYMMDD-HHMMSS
  const std::string prefix = "radio.db.corrupt-";
  for (const auto& n : listDir(dir)) {
    if (!n.starts_with(prefix) || n.size() != prefix.size() + 15) continue;
    std::string stamp = n.substr(prefix.size());
    bool ok = stamp[8] == '-';
    for (size_t i = 0; i < stamp.size(); ++i) ok = ok && (i == 8 || std::isdigit(static_cast<unsigned char>(stamp[i])));
    if (ok) out.push_back(n);
  }
  return out;
}

TEST(RadioDBOpen, FirstStartMakesASealedDatabaseWithEveryTable) {
  testing::TempDir dir;
  std::string tag = "x";
  auto db = MustOpen(dir / "state", &tag);
  ASSERT_TRUE(db);
  EXPECT_EQ(tag, "");
  auto sealed = ReadFile(dir / "state/radio.db");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->starts_with("QVRWRAP1"));
  EXPECT_EQ(sealed->find("SQLite format 3"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((dir / "state/radio.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto c = OpenSealedCopy(dir / "state", dir / "copy");
  ASSERT_TRUE(c);
  for (const char* t : {"snapshot", "rotation", "settings", "media_cache", "tts_cache", "branding", "playback_log",
                        "server_identity", "update_job", "app_event", "list_learn", "server_push", "server_contact"}) {
    EXPECT_EQ(CountRows(*c, t), 0) << t;
  }
  sql::Stmt cols(*c, "SELECT name FROM pragma_table_info('playback_log') ORDER BY cid DESC LIMIT 1");
  ASSERT_TRUE(cols.Step().value_or(false));
  EXPECT_EQ(cols.Text(0), "acked");
  db->Close();
}

// Seals `content` as radio.db with `key`.
void putSealed(const std::string& dir, const std::string& content, const Key& key) {
  ASSERT_TRUE(MakeDirs(dir));
  auto blob = wrapBytes(content, key);
  ASSERT_TRUE(blob);
  ASSERT_TRUE(WriteFileAtomic(dir + "/radio.db", *blob, 0600));
}

TEST(RadioDBOpen, UnreadableImageIsSetAsideAndTheDatabaseStartsEmpty) {
  Key other = TestKey(0x55);
  struct Case {
    const char* name;
    std::string raw;  // written as radio.db exactly
  };
  std::vector<Case> cases = {
      {"short", "QVRWRAP1" + std::string(20, 'x')},
      {"other magic", "SQLite format 3" + std::string(100, '\0')},
      {"other key", wrapBytes("whatever", other).value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / "state"));
    ASSERT_TRUE(WriteFileAtomic(dir / "state/radio.db", c.raw, 0600));
    std::string tag;
    auto db = MustOpen(dir / "state", &tag);
    ASSERT_TRUE(db);
    EXPECT_EQ(tag, "healed-unwrap");
    auto q = quarantined(dir / "state");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(*ReadFile(dir / "state/" + q[0]), c.raw) << "the bad file is kept as it was";
    EXPECT_FALSE(db->Settings().LoadSettings());
    EXPECT_TRUE(db->Server().SaveLastContact(5));
    db->Close();
    auto again = MustOpen(dir / "state", &tag);
    EXPECT_EQ(tag, "");
    EXPECT_EQ(again->Server().LoadLastContact(), 5);
    again->Close();
  }
}

// A real SQLite file with a page overwritten: it opens, but its integrity
// check fails.
std::string damagedDatabase(const std::string& scratch) {
  {
    sql::Conn c;
    EXPECT_TRUE(c.Open(scratch));
    EXPECT_TRUE(c.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT); CREATE INDEX tb ON t (b);"));
    EXPECT_TRUE(c.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                       "INSERT INTO t (b) SELECT hex(randomblob(20)) FROM n"));
  }
  std::string bytes = ReadFile(scratch).value();
  EXPECT_GT(bytes.size(), 4096u * 6);
  for (size_t i = 4096 * 3 + 100; i < 4096 * 3 + 600; ++i) bytes[i] = '\x5a';
  return bytes;
}

TEST(RadioDBOpen, DamagedContentIsSetAsideAndHealed) {
  testing::TempDir dir;
  std::string bad = damagedDatabase(dir / "scratch.db");
  putSealed(dir / "state", bad, TestKey());
  std::string before = *ReadFile(dir / "state/radio.db");
  std::string tag;
  auto db = MustOpen(dir / "state", &tag);
  ASSERT_TRUE(db);
  EXPECT_EQ(tag, "healed-integrity");
  auto q = quarantined(dir / "state");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(*ReadFile(dir / "state/" + q[0]), before);
  EXPECT_TRUE(db->Server().SaveServerPush("x"));
  db->Close();

  auto c = OpenSealedCopy(dir / "state", dir / "copy");
  ASSERT_TRUE(c);
  EXPECT_EQ(CountRows(*c, "server_push"), 1);
  EXPECT_EQ(CountRows(*c, "t"), -1) << "the damaged table is gone";
}

TEST(RadioDBOpen, ForeignContentSealedWithOurKeyIsHealedNotFatal) {
  testing::TempDir dir;
  putSealed(dir / "state", std::string(8192, '\x07'), TestKey());
  std::string tag;
  auto db = MustOpen(dir / "state", &tag);
  ASSERT_TRUE(db);
  EXPECT_EQ(tag, "healed-integrity");
  EXPECT_EQ(quarantined(dir / "state").size(), 1u);
  db->Close();
}

TEST(RadioDBOpen, LeftoverWorkingCopyWithoutImageIsUsedAndSealed) {
  testing::TempDir dir;
  {
    auto db = MustOpen(dir / "state");
    ASSERT_TRUE(db->Server().SaveLastContact(42));
    // No Close: the process "dies" with its working copy in place.
  }
  ASSERT_EQ(::unlink((dir / "state/radio.db").c_str()), 0);
  std::string tag;
  auto db = MustOpen(dir / "state", &tag);
  EXPECT_EQ(tag, "");
  EXPECT_EQ(db->Server().LoadLastContact(), 42);
  db->Close();
  auto c = OpenSealedCopy(dir / "state", dir / "copy");
  ASSERT_TRUE(c);
  EXPECT_EQ(CountRows(*c, "server_contact"), 1);
}

TEST(RadioDBOpen, LeftoverWorkingCopyAheadOfTheImageWins) {
  testing::TempDir dir;
  {
    auto db = MustOpen(dir / "state");
    ASSERT_TRUE(db->Server().SaveLastContact(1));
    // A write that reached the working copy but never radio.db, as when the
    // process dies between the commit and the write-back.
    sql::Conn side;
    ASSERT_TRUE(side.Open(dir / "state/.radio.live"));
    ASSERT_TRUE(side.Exec("UPDATE server_contact SET at_ms = 2"));
  }
  auto db = MustOpen(dir / "state");
  EXPECT_EQ(db->Server().LoadLastContact(), 2);
  db->Close();
  auto again = MustOpen(dir / "state");
  EXPECT_EQ(again->Server().LoadLastContact(), 2) << "the open sealed what it found";
  again->Close();
}

TEST(RadioDBOpen, DamagedWorkingCopyIsRebuiltFromTheImageWithoutItsOldLog) {
  testing::TempDir dir;
  {
    auto db = MustOpen(dir / "state");
    ASSERT_TRUE(db->Server().SaveLastContact(7));
    db->Close();
  }
  // Garbage, and an empty file (which SQLite would read as an empty database).
  for (std::string junk : {std::string(5000, '\x01'), std::string()}) {
    ASSERT_TRUE(WriteFileAtomic(dir / "state/.radio.live", junk, 0600));
    ASSERT_TRUE(WriteFileAtomic(dir / "state/.radio.live-wal", std::string(5000, '\x02'), 0600));
    std::string tag;
    auto db = MustOpen(dir / "state", &tag);
    ASSERT_TRUE(db);
    EXPECT_EQ(tag, "");
    EXPECT_EQ(db->Server().LoadLastContact(), 7);
    EXPECT_TRUE(quarantined(dir / "state").empty());
    db->Close();
  }
}

TEST(RadioDBClose, RemovesTheWorkingCopyOnlyAfterASuccessfulWriteBack) {
  testing::TempDir dir;
  auto db = MustOpen(dir / "state");
  ASSERT_TRUE(db->Server().SaveLastContact(1));
  // Make the next write-back fail: its sibling cannot be created.
  ASSERT_EQ(::mkdir((dir / "state/radio.db.partial").c_str(), 0755), 0);
  EXPECT_FALSE(db->Server().SaveLastContact(2)) << "a failed write-back fails the write";
  db->Close();
  EXPECT_TRUE(exists(dir / "state/.radio.live")) << "the only copy of the last write";

  ASSERT_EQ(::rmdir((dir / "state/radio.db.partial").c_str()), 0);
  auto again = MustOpen(dir / "state");
  EXPECT_EQ(again->Server().LoadLastContact(), 2);
  again->Close();
  EXPECT_FALSE(exists(dir / "state/.radio.live"));
  EXPECT_FALSE(exists(dir / "state/.radio.live-wal"));
  EXPECT_FALSE(exists(dir / "state/.radio.live-shm"));
}

TEST(RadioDBWriteBack, IncompleteCheckpointFailsTheWrite) {
  testing::TempDir dir;
  auto db = MustOpen(dir / "state");
  ASSERT_TRUE(db->Server().SaveLastContact(1));
  std::string sealedBefore = *ReadFile(dir / "state/radio.db");

  // A reader holding an older snapshot keeps the checkpoint from finishing.
  sql::Conn reader;
  ASSERT_TRUE(reader.Open(dir / "state/.radio.live"));
  ASSERT_TRUE(reader.Exec("BEGIN"));
  {
    sql::Stmt st(reader, "SELECT at_ms FROM server_contact");
    ASSERT_TRUE(st.Step().value_or(false));
    EXPECT_FALSE(db->Server().SaveLastContact(2));
  }
  EXPECT_EQ(*ReadFile(dir / "state/radio.db"), sealedBefore) << "nothing half-sealed";
  ASSERT_TRUE(reader.Exec("COMMIT"));
  reader.Close();

  ASSERT_TRUE(db->Server().SaveLastContact(3));
  db->Close();
  auto again = MustOpen(dir / "state");
  EXPECT_EQ(again->Server().LoadLastContact(), 3);
  again->Close();
}

TEST(RadioDBClose, LaterCallsFindNothingAndChangeNothing) {
  testing::TempDir dir;
  auto db = MustOpen(dir / "state");
  ASSERT_TRUE(db->Server().SaveLastContact(9));
  db->Close();
  std::string sealed = *ReadFile(dir / "state/radio.db");
  EXPECT_EQ(db->Server().LoadLastContact(), 0);
  EXPECT_FALSE(db->Server().GetSnapshot("config"));
  EXPECT_FALSE(db->Server().SaveLastContact(10));
  EXPECT_FALSE(db->Server().PutSnapshot("config", "h", "p", "UID1"));
  db->Close();
  EXPECT_EQ(*ReadFile(dir / "state/radio.db"), sealed);
}

TEST(RadioDBMissing, AbsentDatabaseAnswersEmptyAndWritesNothing) {
  RadioDB none;
  EXPECT_TRUE(none.Server().SaveLastContact(1));
  EXPECT_EQ(none.Server().LoadLastContact(), 0);
  EXPECT_TRUE(none.Settings().SaveSettings("{}"));
  EXPECT_FALSE(none.Settings().LoadSettings());
  EXPECT_TRUE(none.Server().SaveServerIdentity({1, "a", 2, "b"}));
  EXPECT_EQ(none.Server().LoadServerIdentity(), ServerIdentity{});
  EXPECT_FALSE(none.UpdateJob().LoadUpdateJob());
  EXPECT_FALSE(none.Server().PutSnapshot("config", "", "", "")) << "snapshots need a database";
  none.Close();
}

// An older file: owners only on snapshots, a short play log, no event queue
// and none of the later tables.
void writeOldSchema(const std::string& path) {
  sql::Conn c;
  ASSERT_TRUE(c.Open(path));
  ASSERT_TRUE(c.Exec(R"sql(
    CREATE TABLE snapshot (endpoint TEXT PRIMARY KEY, hash TEXT NOT NULL, payload BLOB NOT NULL,
                           updated_at TEXT NOT NULL, uid TEXT NOT NULL DEFAULT '');
    CREATE TABLE rotation (id INTEGER PRIMARY KEY CHECK (id = 1), payload BLOB NOT NULL);
    CREATE TABLE branding (id INTEGER PRIMARY KEY CHECK (id = 1), source_url TEXT NOT NULL DEFAULT '',
      sha256 TEXT NOT NULL DEFAULT '', md5 TEXT NOT NULL DEFAULT '', path TEXT NOT NULL DEFAULT '',
      network_name TEXT NOT NULL DEFAULT '', integrity TEXT NOT NULL DEFAULT 'valid');
    CREATE TABLE server_identity (id INTEGER PRIMARY KEY CHECK (id = 1), store_id INTEGER NOT NULL DEFAULT 0,
      store_name TEXT NOT NULL DEFAULT '', network_id INTEGER NOT NULL DEFAULT 0,
      network_name TEXT NOT NULL DEFAULT '');
    CREATE TABLE playback_log (id INTEGER PRIMARY KEY AUTOINCREMENT, played_at TEXT NOT NULL,
      media_id TEXT NOT NULL, filename TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT '',
      outcome TEXT NOT NULL DEFAULT '', reservation_id INTEGER NOT NULL DEFAULT 0);
    INSERT INTO snapshot VALUES ('config', 'h1', x'7b7d', '2026-01-01T00:00:00Z', ' dev0001 ');
    INSERT INTO snapshot VALUES ('desktopBranding', 'h2', x'7b7d', '2026-01-01T00:00:00Z', 'OTHER01');
    INSERT INTO rotation VALUES (1, x'7b7d');
    INSERT INTO branding (id, source_url, network_name) VALUES (1, 'https://x/logo.png', 'Rede');
    INSERT INTO server_identity VALUES (1, 77, 'Loja 77', 5, 'Rede');
    INSERT INTO playback_log (played_at, media_id, filename, source, outcome)
      VALUES ('2026-01-01T10:00:00Z', '12', 'a.mp3', 'MUSIC_TEMPLATE', 'COMPLETED');
  )sql"));
}

TEST(RadioDBSchema, OlderFileGainsColumnsTablesAndOwners) {
  testing::TempDir dir;
  writeOldSchema(dir / "old.db");
  putSealed(dir / "state", *ReadFile(dir / "old.db"), TestKey());

  std::string tag;
  auto db = MustOpen(dir / "state", &tag);
  ASSERT_TRUE(db);
  EXPECT_EQ(tag, "");
  db->SetDeviceUID("DEV0001");
  // Owners came from the "config" snapshot, the branding's from "desktopBranding".
  EXPECT_EQ(db->Server().LoadServerIdentity(), (ServerIdentity{77, "Loja 77", 5, "Rede"}));
  EXPECT_FALSE(db->Server().LoadBranding()) << "owned by another device";
  EXPECT_TRUE(db->Rotation().loadRotationDocument());
  db->Close();

  auto c = OpenSealedCopy(dir / "state", dir / "copy");
  ASSERT_TRUE(c);
  EXPECT_EQ(CountRows(*c, "app_event"), 0);
  EXPECT_EQ(CountRows(*c, "list_learn"), 0);
  EXPECT_EQ(CountRows(*c, "server_contact"), 0);
  sql::Stmt st(*c, "SELECT media_id, kind, acked, replay_ref FROM playback_log");
  ASSERT_TRUE(st.Step().value_or(false));
  EXPECT_EQ(st.Text(0), "12");
  EXPECT_EQ(st.Text(1), "");
  EXPECT_EQ(st.Int(2), 0);
  EXPECT_EQ(st.Text(3), "");
  sql::Stmt uids(*c, "SELECT (SELECT uid FROM server_identity), (SELECT uid FROM branding), "
                     "(SELECT uid FROM rotation)");
  ASSERT_TRUE(uids.Step().value_or(false));
  EXPECT_EQ(uids.Text(0), " dev0001 ");
  EXPECT_EQ(uids.Text(1), "OTHER01");
  EXPECT_EQ(uids.Text(2), " dev0001 ");
}

}  // namespace
}  // namespace radio
