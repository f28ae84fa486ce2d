#include "storage/store.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"
#include "storage/report_queues.h"
#include "testing/log_capture.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

Config builtins() {
  Config c;
  c.ModelID = "eleven_multilingual_v2";
  c.DuckLevel = 10;
  c.SpotDuckLevel = 0;
  c.FadeDownMs = 400;
  c.FadeUpMs = 800;
  c.Voices = std::map<std::string, std::string>{{"padaria", "voz-padaria-00000001"}};
  c.Vignette = "sino";
  c.VignetteEnabled = std::map<std::string, bool>{{"padaria", true}};
  c.ChimeEnabled = true;
  return c;
}

Time fixedClock() { return Time::Date(2026, 3, 9, 8, 7, 6, 500, Zone::Fixed(-3 * 3600)); }

std::unique_ptr<Store> open(const testing::TempDir& tmp, const Config& defaults = builtins()) {
  auto s = loadStore(tmp.Path(), defaults, fixedClock);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? std::move(*s) : nullptr;
}

TEST(Store, ConfigFileLaysGivenFieldsOverTheDefaults) {
  testing::TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "config.json", R"({"fadeUpMs": 1200, "duckLevel": 0})", 0644));
  auto s = open(tmp);
  Config want = builtins();
  want.FadeUpMs = 1200;
  EXPECT_EQ(s->Config(), want);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "cache"));
}

TEST(Store, DamagedConfigFileIsSkipped) {
  for (const char* text : {R"({"fadeUpMs": "1200", "vignette": "x"})", "{not json", "[]"}) {
    testing::TempDir tmp;
    ASSERT_TRUE(WriteFileAtomic(tmp / "config.json", text, 0644));
    auto s = open(tmp);
    EXPECT_EQ(s->Config(), builtins()) << text;
  }
}

// Files on disk nested 10,000 levels deep are refused while parsing, each
// with a line, and the radio starts on its defaults.
TEST(Store, FilesNestedTooDeepAreRefusedWithALine) {
  std::string deep;
  for (int i = 0; i < 10'000; ++i) deep += "[";
  deep += std::string(10'000, ']');
  testing::TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "config.json", deep, 0644));
  ASSERT_TRUE(WriteFileAtomic(tmp / "history.json", deep, 0644));
  testing::LogCapture log;
  auto s = open(tmp);
  EXPECT_EQ(s->Config(), builtins());
  EXPECT_TRUE(s->History().empty());
  EXPECT_EQ(log.Count("nested deeper"), 2);
  EXPECT_FALSE(decodeStringSlice(deep));
  EXPECT_EQ(log.Count("nested deeper"), 3);
}

TEST(Store, MissingCacheFolderFailsTheStart) {
  testing::TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "state", "not a folder", 0644));
  EXPECT_FALSE(loadStore(tmp / "state", builtins(), fixedClock).has_value());
}

TEST(Store, PatchMergesSavesAndHandsOutCopies) {
  testing::TempDir tmp;
  auto s = open(tmp);
  Config patch;
  patch.ChimeEnabled = false;
  Config got = s->Patch(patch);
  EXPECT_FALSE(got.ChimeOn());
  got.Voices->clear();  // the caller's copy is its own
  EXPECT_EQ(s->Config().Voices->size(), 1u);
  EXPECT_FALSE(s->Patch(Config{}).ChimeOn());

  // Without a database the settings survive in config.json.
  auto again = open(tmp);
  EXPECT_FALSE(again->Config().ChimeOn());
  EXPECT_EQ(again->Config().Voices, builtins().Voices);
}

TEST(Store, DuckLevelCanBeSetToZero) {
  testing::TempDir tmp;
  auto s = open(tmp);
  EXPECT_EQ(s->SetDuckLevel(0).DuckLevel, 0);
  EXPECT_EQ(s->Config().DuckLevel, 0);
}

TEST(Store, AbsentMapsComeBackEmpty) {
  testing::TempDir tmp;
  auto s = open(tmp, Config{});
  Config c = s->Config();
  ASSERT_TRUE(c.Voices.has_value());
  EXPECT_TRUE(c.Voices->empty());
  ASSERT_TRUE(c.VignetteEnabled.has_value());
}

TEST(Store, HistoryKeepsTheNewestTwelve) {
  testing::TempDir tmp;
  auto s = open(tmp);
  EXPECT_TRUE(s->History().empty());
  HistoryItem first = s->AddHistory("deskapp", "Oferta do dia", "");
  EXPECT_EQ(first, (HistoryItem{1, "deskapp", "spot", "Oferta do dia", "", "2026-03-09 08:07:06"}));
  EXPECT_EQ(s->AddHistory("DeskApp", "t", "s").Kind, "chamada");
  for (int i = 0; i < 11; ++i) s->AddHistory("padaria", "Pão quente", "Pão quente saindo agora");

  auto h = s->History();
  ASSERT_EQ(h.size(), 12u);
  EXPECT_EQ(h.front().ID, 13);
  EXPECT_EQ(h.back().ID, 2);

  // The file holds the same list and continues its numbering after a restart.
  auto again = open(tmp);
  EXPECT_EQ(again->History(), h);
  EXPECT_EQ(again->AddHistory("livre", "x", "").ID, 14);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "history.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "history.json.tmp"));
}

TEST(Store, LongHistoryFileIsKeptUntilTheNextAddition) {
  testing::TempDir tmp;
  std::vector<HistoryItem> items;
  for (int id = 40; id > 0; id -= 2) items.push_back({id, "padaria", "chamada", "t", "", "2026-03-01 10:00:00"});
  ASSERT_TRUE(WriteFileAtomic(tmp / "history.json", encodeHistory(items), 0644));
  auto s = open(tmp);
  EXPECT_EQ(s->History().size(), 20u);
  EXPECT_EQ(s->AddHistory("livre", "x", "").ID, 41);
  EXPECT_EQ(s->History().size(), 12u);
}

TEST(Store, DamagedHistoryKeepsWhatCanBeRead) {
  testing::TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "history.json",
                              R"([{"id": 7, "category": "livre", "text": 5, "speech": "ok"},
                                  "junk",
                                  {"id": "9", "kind": "spot", "created_at": "2026-03-01 10:00:00"}])",
                              0644));
  auto s = open(tmp);
  auto h = s->History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (HistoryItem{7, "livre", "", "", "ok", ""}));
  EXPECT_EQ(h[1], (HistoryItem{0, "", "spot", "", "", "2026-03-01 10:00:00"}));
  EXPECT_EQ(s->AddHistory("livre", "x", "").ID, 8);

  testing::TempDir broken;
  ASSERT_TRUE(WriteFileAtomic(broken / "history.json", "[{\"id\": 3,", 0644));
  auto b = open(broken);
  EXPECT_TRUE(b->History().empty());
  EXPECT_EQ(b->AddHistory("livre", "x", "").ID, 1);
}

std::shared_ptr<RadioDB> openDB(const testing::TempDir& tmp) {
  Key key = testing::TestKey(0x5a);
  auto opened = openRadioDB(tmp.Path(), key);
  EXPECT_TRUE(opened) << opened.error().Text();
  return opened ? opened->db : nullptr;
}

TEST(Store, DatabaseRowIsTheTopLayer) {
  testing::TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "config.json", R"({"fadeUpMs": 1200, "vignette": "gongo"})", 0644));
  auto db = openDB(tmp);
  ASSERT_TRUE(db);
  // Zero, null and missing members of the row leave the layers below alone.
  ASSERT_TRUE(db->Settings().SaveSettings(
      R"({"modelId":"eleven_turbo","duckLevel":0,"chimeEnabled":null,"voices":{"livre":"voz-livre"}})"));
  auto s = open(tmp);
  s->AttachDB(db);
  Config want = builtins();
  want.FadeUpMs = 1200;
  want.Vignette = "gongo";
  want.ModelID = "eleven_turbo";
  (*want.Voices)["livre"] = "voz-livre";
  EXPECT_EQ(s->Config(), want);
}

TEST(Store, DamagedDatabaseRowIsSkipped) {
  testing::TempDir tmp;
  auto db = openDB(tmp);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Settings().SaveSettings(R"({"duckLevel":"loud","modelId":"x"})"));
  auto s = open(tmp);
  s->AttachDB(db);
  EXPECT_EQ(s->Config(), builtins());
}

TEST(Store, ChangesGoToTheDatabaseOnceAttached) {
  testing::TempDir tmp;
  {
    auto db = openDB(tmp);
    ASSERT_TRUE(db);
    auto s = open(tmp);
    s->AttachDB(db);
    Config patch;
    patch.ChimeEnabled = false;
    s->Patch(patch);
    s->SetDuckLevel(0);
    db->Close();
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "config.json"));
  auto db = openDB(tmp);
  ASSERT_TRUE(db);
  auto row = db->Settings().LoadSettings();
  ASSERT_TRUE(row);
  auto stored = DecodeConfig(*row);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->ChimeOn());
  EXPECT_EQ(stored->DuckLevel, 0);

  // At the next start the chime stays off; a stored zero duck level counts
  // as not given, so the default returns.
  auto s = open(tmp);
  s->AttachDB(db);
  EXPECT_FALSE(s->Config().ChimeOn());
  EXPECT_EQ(s->Config().DuckLevel, 10);
}

// A settings change whose save failed is not lost at the next restart once
// the database writes again: the next use of the settings saves it.
TEST(Store, ChangeWhoseSaveFailedIsSavedOnceTheDatabaseRecovers) {
  testing::TempDir tmp;
  {
    auto db = openDB(tmp);
    ASSERT_TRUE(db);
    auto s = open(tmp);
    s->AttachDB(db);
    ASSERT_TRUE(RadioDBTestPeer::Exec(*db, "PRAGMA query_only = ON"));
    Config patch;
    patch.ChimeEnabled = false;
    EXPECT_FALSE(s->Patch(patch).ChimeOn()) << "the change holds in memory";
    EXPECT_FALSE(db->Settings().LoadSettings()) << "the failing database took nothing";
    ASSERT_TRUE(RadioDBTestPeer::Exec(*db, "PRAGMA query_only = OFF"));
    EXPECT_FALSE(s->Config().ChimeOn());
    db->Close();
  }
  auto db = openDB(tmp);
  ASSERT_TRUE(db);
  auto s = open(tmp);
  s->AttachDB(db);
  EXPECT_FALSE(s->Config().ChimeOn());
}

}  // namespace
}  // namespace radio
