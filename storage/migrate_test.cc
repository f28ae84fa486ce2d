#include "storage/migrate.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/document.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "storage/container.h"
#include "storage/digest.h"
#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

namespace fs = std::filesystem;

// A legacy install laid out by hand, with the database of today beside it.
struct LegacyInstall {
  testing::TempDir dir;
  std::string identity = dir / "identity";
  std::string state = dir / "state";
  Key key = testing::TestKey();
  std::shared_ptr<RadioDB> db;
  std::vector<std::string> log;
  std::mutex logMu;

  LegacyInstall() {
    EXPECT_TRUE(MakeDirs(identity));
    EXPECT_TRUE(MakeDirs(state));
    db = dbtest::MustOpen(state);
    db->SetDeviceUID("DEV-1");
    SetLogSink([this](std::string_view line) {
      std::lock_guard lk(logMu);
      log.emplace_back(line);
    });
  }
  ~LegacyInstall() { SetLogSink({}); }

  void write(const std::string& rel, std::string_view data) {
    fs::path p = fs::path(dir.Path()) / rel;
    EXPECT_TRUE(MakeDirs(p.parent_path().string()));
    EXPECT_TRUE(WriteFileAtomic(p.string(), data, 0644));
  }
  void container(const std::string& rel, std::string_view plain, const Key& k) {
    fs::path p = fs::path(dir.Path()) / rel;
    EXPECT_TRUE(MakeDirs(p.parent_path().string()));
    BytesReader in(plain);
    ASSERT_TRUE(writeContainer(p.string(), in, k, "", identityFromFile(0, "v", "n", ""), kMediaContainerLimit));
  }
  std::optional<std::string> plain(const std::string& rel, const Key& k) {
    auto c = openContainer(dir / rel, k);
    if (!c) return std::nullopt;
    std::string out(static_cast<size_t>((*c)->Size()), '\0');
    auto r = (*c)->ReadAt(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()), 0);
    if (r.error || r.count != out.size()) return std::nullopt;
    return out;
  }
  void run() { migrateInstall(dir.Path(), identity, state, key, db.get()); }
  bool exists(const std::string& rel) { return fs::exists(dir / rel); }
  bool logged(std::string_view needle) {
    std::lock_guard lk(logMu);
    for (const auto& l : log)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

std::string bytesOf(const std::string& path) { return ReadFile(path).value_or("<missing>"); }

TEST(Migrate, CarriesALegacyInstallOverAndASecondRunChangesNothing) {
  LegacyInstall in;
  Key legacy = testing::TestKey(200);
  in.write("identity/media.key", std::string(reinterpret_cast<const char*>(legacy.data()), legacy.size()));
  in.container("state/media/12/abc.qvr", "music twelve", legacy);
  in.container("state/media/notanumber/def.qvr", "no id", legacy);
  in.write("state/media/13/bad.qvr", "not a container at all");
  in.container("state/media/14/cur.qvr", "already current", in.key);
  in.write("state/media/15/notes.txt", "ignored");
  in.write("state/cache/k1.mp3", "speech audio");
  in.write("state/cache/empty.mp3", "");
  in.write("state/cache/readme.txt", "ignored");
  core::CoreState st;
  st.Playback.CadencePattern = "MMC";
  in.write("state/rotation.json", core::EncodeCoreState(st));
  in.write("state/logs/wss-config.json", R"({"player":{"uuid":" dev-1 "}})");
  in.write("state/wss-playlist.json", R"({"playlists":[]})");
  in.write("state/wss-files.json", "not json, stored as it is");

  in.run();

  // Media: re-keyed in place, indexed when the folder names an id.
  EXPECT_EQ(in.plain("state/media/12/abc.qvr", in.key), "music twelve");
  EXPECT_FALSE(in.plain("state/media/12/abc.qvr", legacy));
  auto row = in.db->Caches().GetMedia(12);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Checksum, "abc");
  EXPECT_EQ(row->MD5, md5Hex("music twelve"));
  EXPECT_EQ(row->Path, in.dir / "state/media/12/abc.qvr");
  EXPECT_EQ(row->Integrity, "valid");
  EXPECT_EQ(in.plain("state/media/notanumber/def.qvr", in.key), "no id");
  EXPECT_EQ(in.db->Caches().ListMedia().size(), 1u);
  // What cannot be opened under the legacy key stays as it was.
  EXPECT_EQ(bytesOf(in.dir / "state/media/13/bad.qvr"), "not a container at all");
  EXPECT_EQ(in.plain("state/media/14/cur.qvr", in.key), "already current");
  EXPECT_FALSE(in.exists("identity/media.key"));
  EXPECT_TRUE(in.logged("migrated media containers to exe key"));

  // Speech: a container per non-empty file, the source removed.
  EXPECT_EQ(in.plain("state/tts/k1.qvr", in.key), "speech audio");
  auto tts = in.db->Caches().GetTTS("k1");
  ASSERT_TRUE(tts);
  EXPECT_EQ(tts->MD5, md5Hex("speech audio"));
  EXPECT_FALSE(in.exists("state/cache/k1.mp3"));
  EXPECT_TRUE(in.exists("state/cache/empty.mp3"));
  EXPECT_FALSE(in.exists("state/tts/empty.qvr"));

  // State and payloads.
  EXPECT_EQ(in.db->Rotation().LoadRotation().Playback.CadencePattern, "MMC");
  EXPECT_FALSE(in.exists("state/rotation.json"));
  auto config = in.db->Server().GetSnapshot("config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Payload, R"({"player":{"uuid":" dev-1 "}})");
  EXPECT_EQ(config->UID, "DEV-1");
  EXPECT_EQ(config->Hash, md5Hex(config->Payload));
  ASSERT_TRUE(in.db->Server().GetSnapshot("playlist"));
  auto files = in.db->Server().GetSnapshot("files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->Payload, "not json, stored as it is");
  EXPECT_EQ(files->UID, "");
  for (const char* f : {"state/logs/wss-config.json", "state/wss-playlist.json", "state/wss-files.json"}) {
    EXPECT_FALSE(in.exists(f)) << f;
  }

  // A second start finds nothing left to do.
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& e : fs::recursive_directory_iterator(in.dir.Path())) {
    if (e.is_regular_file() && e.path().filename().string().rfind("radio.db", 0) != 0 &&
        e.path().filename().string().rfind(".radio", 0) != 0) {
      before.emplace_back(e.path().string(), bytesOf(e.path().string()));
    }
  }
  auto mediaBefore = in.db->Caches().ListMedia();
  in.log.clear();
  in.run();
  for (const auto& [path, data] : before) EXPECT_EQ(bytesOf(path), data) << path;
  EXPECT_EQ(in.db->Caches().ListMedia(), mediaBefore);
  EXPECT_TRUE(in.log.empty());
}

TEST(Migrate, LegacyKeyOfTheWrongSizeTouchesNothing) {
  for (size_t size : {31u, 33u}) {
    LegacyInstall in;
    Key legacy = testing::TestKey(200);
    std::string raw(reinterpret_cast<const char*>(legacy.data()), legacy.size());
    raw.resize(size, 'x');
    in.write("identity/media.key", raw);
    in.container("state/media/12/abc.qvr", "music", legacy);
    in.run();
    EXPECT_TRUE(in.exists("identity/media.key"));
    EXPECT_EQ(in.plain("state/media/12/abc.qvr", legacy), "music");
    EXPECT_FALSE(in.db->Caches().GetMedia(12));
    EXPECT_TRUE(in.log.empty());
  }
}

TEST(Migrate, RerunAfterAnInterruptedWalkFinishesTheJob) {
  LegacyInstall in;
  Key legacy = testing::TestKey(200);
  in.write("identity/media.key", std::string(reinterpret_cast<const char*>(legacy.data()), legacy.size()));
  // Where a walk stopped half-way: one container already re-keyed and
  // indexed, the other still under the legacy key, the key file still there.
  in.container("state/media/21/a.qvr", "first", in.key);
  ASSERT_TRUE(in.db->Caches().UpsertMedia(
      MediaRow{.FileID = 21, .Checksum = "a", .MD5 = md5Hex("first"), .Path = in.dir / "state/media/21/a.qvr",
               .Integrity = "valid"}));
  in.container("state/media/22/b.qvr", "second", legacy);
  in.run();
  EXPECT_EQ(in.plain("state/media/21/a.qvr", in.key), "first");
  EXPECT_EQ(in.plain("state/media/22/b.qvr", in.key), "second");
  auto rows = in.db->Caches().ListMedia();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(in.db->Caches().GetMedia(21)->MD5, md5Hex("first"));
  EXPECT_EQ(in.db->Caches().GetMedia(22)->MD5, md5Hex("second"));
}

TEST(Migrate, FailedSourcesStayForTheNextStart) {
  LegacyInstall in;
  Key legacy = testing::TestKey(200);
  in.write("identity/media.key", std::string(reinterpret_cast<const char*>(legacy.data()), legacy.size()));
  in.container("state/media/31/c.qvr", "kept", legacy);
  // The rewrite cannot create its sibling file: the old container stays.
  ASSERT_TRUE(MakeDirs(in.dir / "state/media/31/c.qvr.partial"));
  in.write("state/rotation.json", "{not json");
  in.write("state/logs/wss-files.json", "");
  in.write("state/wss-files.json", "[1]");
  in.run();
  EXPECT_EQ(in.plain("state/media/31/c.qvr", legacy), "kept");
  EXPECT_TRUE(in.logged("migrate media " + (in.dir / "state/media/31/c.qvr") + ": "));
  EXPECT_FALSE(in.db->Caches().GetMedia(31));
  EXPECT_EQ(bytesOf(in.dir / "state/rotation.json"), "{not json");
  // An empty payload in logs/ gives way to the one in the state folder.
  EXPECT_EQ(in.db->Server().GetSnapshot("files")->Payload, "[1]");
  EXPECT_TRUE(in.exists("state/logs/wss-files.json"));
}

// A container the legacy key could not carry over this time still needs
// that key: it stays until a later start has re-keyed the container.
TEST(Migrate, LegacyKeyStaysUntilEveryContainerIsCarriedOver) {
  LegacyInstall in;
  Key legacy = testing::TestKey(200);
  in.write("identity/media.key", std::string(reinterpret_cast<const char*>(legacy.data()), legacy.size()));
  in.container("state/media/30/ok.qvr", "done", legacy);
  in.container("state/media/31/c.qvr", "kept", legacy);
  // The rewrite cannot create its sibling file.
  ASSERT_TRUE(MakeDirs(in.dir / "state/media/31/c.qvr.partial"));
  in.run();
  EXPECT_EQ(in.plain("state/media/30/ok.qvr", in.key), "done");
  EXPECT_EQ(in.plain("state/media/31/c.qvr", legacy), "kept");
  EXPECT_TRUE(in.exists("identity/media.key"));
  EXPECT_FALSE(in.logged("migrated media containers to exe key"));

  fs::remove(in.dir / "state/media/31/c.qvr.partial");
  in.run();  // the next start
  EXPECT_EQ(in.plain("state/media/31/c.qvr", in.key), "kept");
  EXPECT_FALSE(in.exists("identity/media.key"));
  EXPECT_TRUE(in.logged("migrated media containers to exe key"));
}

// A container no key can read is settled: it does not hold the key back.
TEST(Migrate, DamagedContainerDoesNotHoldTheKey) {
  LegacyInstall in;
  Key legacy = testing::TestKey(200);
  in.write("identity/media.key", std::string(reinterpret_cast<const char*>(legacy.data()), legacy.size()));
  in.write("state/media/32/junk.qvr", std::string(400, 'j'));
  in.run();
  EXPECT_FALSE(in.exists("identity/media.key"));
}

TEST(Migrate, NoLegacyDataMeansNoWork) {
  LegacyInstall in;
  in.run();
  EXPECT_TRUE(in.log.empty());
  EXPECT_FALSE(in.exists("state/tts"));
  EXPECT_FALSE(in.db->Server().GetSnapshot("config"));
}

}  // namespace
}  // namespace radio
