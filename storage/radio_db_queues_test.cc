// Report queues, cache indexes and learned lists.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"
#include "testing/result_matchers.h"

namespace radio {
namespace {

using dbtest::MustOpen;

class QueueTest : public ::testing::Test {
protected:
  void SetUp() override { db = MustOpen(dir.Path()); }
  void TearDown() override { db->Close(); }
  std::string sealed() const { return ReadFile(dir / "radio.db").value_or(""); }
  // Runs SQL on the working copy beside the database (to fake old or odd rows).
  void side(const std::string& sqlText) {
    sql::Conn c;
    ASSERT_TRUE(c.Open(dir / ".radio.live"));
    ASSERT_TRUE(c.Exec(sqlText));
  }
  std::vector<int64_t> ids(const std::vector<PlayLogRow>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.ID);
    return out;
  }
  PlayLogRow play(int minute, std::string media = "m") {
    PlayLogRow r;
    r.PlayedAt = Time::Date(2026, 12, 15, 10, minute, 0, 0, Zone::Fixed(-3 * 3600));
    r.MediaID = std::move(media);
    return r;
  }
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db;
};

TEST_F(QueueTest, PlayRowKeepsEveryField) {
  PlayLogRow r;
  r.ID = 999;  // assigned by the database instead
  r.PlayedAt = Time::Date(2026, 12, 15, 19, 40, 27, 250000000, Zone::Fixed(-3 * 3600));
  r.MediaID = "42";
  r.Filename = "spot.mp3";
  r.Source = "COMMERCIAL_TEMPLATE";
  r.Outcome = "COMPLETED";
  r.Kind = "commercial";
  r.ReservationID = 7;
  r.StoreID = 12;
  r.StoreName = "Loja Centro";
  r.NetworkID = 3;
  r.NetworkName = "Rede";
  r.DurationMs = 30500;
  r.Volume = 80;
  r.FileTags = {"promo", "verão"};
  r.TemplateTags = {"a"};
  r.SelectionTag = "promo";
  r.PlaylistID = 5;
  r.ExactTime = true;
  r.ExactTimeTarget = "19:40:00";
  r.QuotaRequired = 4;
  r.QuotaActual = 2;
  r.QuotaRemaining = 2;
  r.InterruptedBy = "";
  r.ReplayRef = "ref-1";
  ASSERT_TRUE(db->Queues().EnqueuePlayLog(r));
  ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(1)));

  auto rows = db->Queues().ListPlayLogs();
  ASSERT_EQ(rows.size(), 2u);
  const auto& got = rows[1];  // "10:01" sorts before "19:40"
  EXPECT_EQ(got.ID, 1);
  EXPECT_EQ(FormatRFC3339(got.PlayedAt), "2026-12-15T19:40:27.25-03:00");
  EXPECT_EQ(got.MediaID, "42");
  EXPECT_EQ(got.Filename, "spot.mp3");
  EXPECT_EQ(got.Source, "COMMERCIAL_TEMPLATE");
  EXPECT_EQ(got.Outcome, "COMPLETED");
  EXPECT_EQ(got.Kind, "commercial");
  EXPECT_EQ(got.ReservationID, 7);
  EXPECT_EQ(got.StoreID, 12);
  EXPECT_EQ(got.StoreName, "Loja Centro");
  EXPECT_EQ(got.NetworkID, 3);
  EXPECT_EQ(got.NetworkName, "Rede");
  EXPECT_EQ(got.DurationMs, 30500);
  EXPECT_EQ(got.Volume, 80);
  EXPECT_EQ(got.FileTags, (std::vector<std::string>{"promo", "verão"}));
  EXPECT_EQ(got.TemplateTags, (std::vector<std::string>{"a"}));
  EXPECT_EQ(got.SelectionTag, "promo");
  EXPECT_EQ(got.PlaylistID, 5);
  EXPECT_TRUE(got.ExactTime);
  EXPECT_EQ(got.ExactTimeTarget, "19:40:00");
  EXPECT_EQ(got.QuotaRequired, 4);
  EXPECT_EQ(got.QuotaActual, 2);
  EXPECT_EQ(got.QuotaRemaining, 2);
  EXPECT_EQ(got.ReplayRef, "ref-1");
  EXPECT_TRUE(rows[0].FileTags.empty());

  db->Close();
  auto c = dbtest::OpenSealedCopy(dir.Path(), dir / "copy");
  ASSERT_TRUE(c);
  sql::Stmt st(*c, "SELECT file_tags, template_tags FROM playback_log ORDER BY id");
  ASSERT_TRUE(st.Step().value_or(false));
  EXPECT_EQ(st.Text(0), R"(["promo","verão"])");
  ASSERT_TRUE(st.Step().value_or(false));
  EXPECT_EQ(st.Text(0), "");
  EXPECT_EQ(st.Text(1), "");
}

TEST_F(QueueTest, ListingOrdersByStoredTextThenID) {
  ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(5, "b")));
  ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(5, "c")));
  ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(2, "a")));
  ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(9, "damaged")));
  side("UPDATE playback_log SET played_at = '2026-12-15 garbage', is_exact_time = 5 WHERE media_id = 'damaged'");
  auto rows = db->Queues().ListPlayLogs();
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.MediaID);
  EXPECT_EQ(order, (std::vector<std::string>{"damaged", "a", "b", "c"}));
  EXPECT_TRUE(rows[0].PlayedAt.IsZero());
  EXPECT_TRUE(rows[0].ExactTime) << "any non-zero value is true";
}

TEST_F(QueueTest, AckKeepsTheTwentyNewest) {
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(i)));
  auto all = db->Queues().ListUnackedPlayLogs();
  ASSERT_EQ(all.size(), 30u);
  ASSERT_TRUE(db->Queues().AckPlayLogs(ids(all)));
  auto left = db->Queues().ListPlayLogs();
  ASSERT_EQ(left.size(), 20u);
  EXPECT_EQ(left.front().ID, 11);
  EXPECT_EQ(left.back().ID, 30);
  EXPECT_TRUE(db->Queues().ListUnackedPlayLogs().empty());
}

TEST_F(QueueTest, NewerUnackedRowsCrowdOutAckedOnesButAreNeverDeleted) {
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(i)));
  auto old = db->Queues().ListUnackedPlayLogs();
  for (int i = 30; i < 55; ++i) ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(i)));
  ASSERT_TRUE(db->Queues().AckPlayLogs(ids(old)));
  auto left = db->Queues().ListPlayLogs();
  EXPECT_EQ(left.size(), 25u) << "no acknowledged row remains";
  EXPECT_EQ(db->Queues().ListUnackedPlayLogs().size(), 25u);
}

TEST_F(QueueTest, AnUnsealedAckIsInTheWorkingCopyAtOnceAndInRadioDBAfterTheNextWriteBack) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(i)));
  auto unackedIn = [&](const std::string& file) -> int64_t {
    sql::Conn c;
    if (!c.Open(file)) return -1;
    sql::Stmt st(c, "SELECT COUNT(*) FROM playback_log WHERE acked = 0");
    auto row = st.Step();
    return row && *row ? st.Int(0) : -1;
  };
  auto unackedSealed = [&] {
    ::unlink((dir / "sealed.db").c_str());
    if (!unwrapFile(dir / "radio.db", dir / "sealed.db", testing::TestKey())) return int64_t{-1};
    return unackedIn(dir / "sealed.db");
  };
  const uint64_t before = db->writeBacks();

  ASSERT_OK(db->Queues().AckPlayLogsUnsealed(ids(db->Queues().ListUnackedPlayLogs())));
  EXPECT_TRUE(db->Queues().ListUnackedPlayLogs().empty());
  EXPECT_EQ(unackedIn(dir / ".radio.live"), 0) << "a crash of the program keeps the acknowledgement";
  EXPECT_EQ(unackedSealed(), 3);
  EXPECT_EQ(db->writeBacks(), before);

  ASSERT_OK(db->WriteBackPending());
  EXPECT_EQ(unackedSealed(), 0);
  EXPECT_EQ(db->writeBacks(), before + 1);
  ASSERT_OK(db->WriteBackPending());
  EXPECT_EQ(db->writeBacks(), before + 1) << "nothing was pending";
}

TEST_F(QueueTest, AckOfNothingWritesNothingAndUnknownIDsStillPrune) {
  for (int i = 0; i < 22; ++i) ASSERT_TRUE(db->Queues().EnqueuePlayLog(play(i)));
  std::string before = sealed();
  ASSERT_TRUE(db->Queues().AckPlayLogs({}));
  EXPECT_EQ(sealed(), before);

  ASSERT_TRUE(db->Queues().AckPlayLogs({1, 2, 3}));
  EXPECT_EQ(db->Queues().ListPlayLogs().size(), 20u);  // rows 1 and 2 fall outside the window, 3 is inside
  ASSERT_TRUE(db->Queues().AckPlayLogs({9999}));
  EXPECT_NE(sealed(), before);
}

TEST_F(QueueTest, EventsGetNowAndEmptyDetailsByDefault) {
  Time before = LocalNow();
  AppEventRow e;
  e.Level = "info";
  e.Category = "download";
  e.Event = "download.ok";
  ASSERT_TRUE(db->Queues().EnqueueAppEvent(e));
  nlohmann::json details = {{"zeta", 1}, {"alpha", "x"}};
  db->Queues().LogEvent("error", "call", "call.fail", "boom", 42, "call.mp3", &details);
  db->Queues().LogEvent("info", "lists", "list.learn", "", 0, "", nullptr);
  side("UPDATE app_event SET file_id = NULL WHERE id = 3");

  auto evs = db->Queues().ListAppEvents();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_FALSE(evs[0].CreatedAt.Before(Time::FromUnix(before.UnixSeconds())));
  EXPECT_LT(evs[0].CreatedAt.Sub(before), std::chrono::minutes(5));
  EXPECT_EQ(evs[0].CreatedAt.Fields().offset_seconds, before.Fields().offset_seconds) << "local time";
  EXPECT_EQ(evs[0].Details, "{}");
  EXPECT_EQ(evs[1].Details, R"({"alpha":"x","zeta":1})");
  EXPECT_EQ(evs[1].FileID, 42);
  EXPECT_EQ(evs[1].FileName, "call.mp3");
  EXPECT_EQ(evs[1].Message, "boom");
  EXPECT_EQ(evs[2].Details, "{}");
  EXPECT_EQ(evs[2].FileID, 0);
}

TEST_F(QueueTest, AcknowledgedEventsBeyondTheNewestFiveHundredArePruned) {
  // Filled beside the database: 600 rows one by one would take 600 write-backs.
  side("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO app_event (created_at, category, event) SELECT '2026-12-15T10:00:00Z', 'c', 'e' FROM n");
  std::vector<int64_t> all;
  for (const auto& e : db->Queues().ListAppEvents()) all.push_back(e.ID);
  ASSERT_EQ(all.size(), 600u);
  // Leave the oldest unacknowledged: it must survive any pruning.
  all.erase(all.begin());
  ASSERT_TRUE(db->Queues().DeleteAppEvents(all));
  db->Queues().LogEvent("info", "c", "e", "", 0, "", nullptr);

  db->Close();
  auto c = dbtest::OpenSealedCopy(dir.Path(), dir / "copy");
  ASSERT_TRUE(c);
  sql::Stmt st(*c, "SELECT COUNT(*), MIN(id), SUM(acked = 0) FROM app_event WHERE id > 1");
  ASSERT_TRUE(st.Step().value_or(false));
  EXPECT_EQ(st.Int(0), 500);  // the 500 highest ids: 102..601
  EXPECT_EQ(st.Int(1), 102);
  EXPECT_EQ(st.Int(2), 1);  // the new event
  EXPECT_EQ(dbtest::CountRows(*c, "app_event"), 501) << "the unacknowledged oldest stays";
}

TEST_F(QueueTest, CacheIndexes) {
  MediaRow m{12, "abc", "0123456789abcdef0123456789abcdef", "/s/media/12/abc.qvr", "valid"};
  ASSERT_TRUE(db->Caches().UpsertMedia(m));
  m.Checksum = "def";
  m.Path = "/s/media/12/def.qvr";
  ASSERT_TRUE(db->Caches().UpsertMedia(m));
  EXPECT_EQ(db->Caches().GetMedia(12), m);
  EXPECT_EQ(db->Caches().ListMedia().size(), 1u);
  ASSERT_OK(db->Caches().DeleteMedia(12));
  EXPECT_FALSE(db->Caches().GetMedia(12));

  EXPECT_FALSE(db->Caches().GetTTS("nope"));
  ASSERT_TRUE(db->Caches().UpsertTTS("h1", "md5", "/s/tts/h1.qvr", "valid"));
  ASSERT_TRUE(db->Caches().UpsertTTS("h1", "md5b", "/s/tts/h1b.qvr", "corrupt"));
  auto t = db->Caches().GetTTS("h1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->MD5, "md5b");
  EXPECT_EQ(t->Path, "/s/tts/h1b.qvr");
  EXPECT_EQ(t->Integrity, "corrupt");
  ASSERT_OK(db->Caches().DeleteTTS("h1"));
  EXPECT_FALSE(db->Caches().GetTTS("h1"));
}

TEST(TagListText, EncodeAndDecode) {
  EXPECT_EQ(encodeStringSlice({}), "");
  EXPECT_EQ(encodeStringSlice({"a", "b c"}), R"(["a","b c"])");
  EXPECT_EQ(decodeStringSlice("  [\"x\"] "), std::vector<std::string>{"x"});
  for (const char* bad : {"", "  ", "[1]", "{}", "not json", "[\"a\""}) {
    EXPECT_FALSE(decodeStringSlice(bad)) << bad;
  }
}

TEST_F(QueueTest, LearnedValuesAreNormalisedAndUniqueUnderASCIICase) {
  struct Step {
    const char* list;
    const char* value;
    bool added;
  } steps[] = {
      {" cor ", "  Azul Claro ", true},  // stored as "azul claro" in list "cor"
      {"cor", "AZUL CLARO", false},
      {"placa", "Abc1234", true},
      {"placa", "ABC1234", false},  // ASCII letters fold
      {"nome", "Élio", true},
      {"nome", "élio", true},  // lower() leaves non-ASCII letters alone
      {"nome", "  ", false},
      {"  ", "x", false},
  };
  for (const auto& s : steps) {
    auto r = db->Learned().LearnList(s.list, s.value);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, s.added) << s.list << "/" << s.value;
  }
  auto lists = db->Learned().LearnedLists();
  EXPECT_EQ(lists["cor"], std::vector<std::string>{"azul claro"});
  EXPECT_EQ(lists["placa"], std::vector<std::string>{"Abc1234"});
  EXPECT_EQ(lists["nome"].size(), 2u);
}

TEST_F(QueueTest, LearnedListKeepsTheNewestEighty) {
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(db->Learned().LearnList("setor", fmt::format("v{:02}", i)).value_or(false));
  side("UPDATE list_learn SET learned_at = '2026-01-01T00:00:00Z' WHERE value IN ('v00', 'v01')");
  auto r = db->Learned().LearnList("setor", "novo");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  auto values = db->Learned().LearnedLists()["setor"];
  ASSERT_EQ(values.size(), 80u);
  EXPECT_EQ(values.front(), "v01") << "the oldest, ties by value, went first";
  EXPECT_EQ(values.back(), "novo");
}

TEST_F(QueueTest, ReconcileDropsWhatTheServerNowHolds) {
  EXPECT_TRUE(db->Learned().LearnedLists().empty());
  ASSERT_TRUE(db->Learned().LearnList("setor", "Padaria"));
  ASSERT_TRUE(db->Learned().LearnList("setor", "Açougue"));
  ASSERT_TRUE(db->Learned().LearnList("cor", "verde"));

  std::string before = sealed();
  ASSERT_TRUE(db->Learned().ReconcileLearnedLists({{"setor", {"frios"}}, {"placa", {"verde"}}}));
  EXPECT_EQ(sealed(), before) << "nothing removed, nothing written";

  ASSERT_TRUE(db->Learned().ReconcileLearnedLists({{"setor", {"  PADARIA "}}}));
  EXPECT_NE(sealed(), before);
  auto lists = db->Learned().LearnedLists();
  EXPECT_EQ(lists["setor"], std::vector<std::string>{"açougue"});
  EXPECT_EQ(lists["cor"], std::vector<std::string>{"verde"}) << "lists the server did not send stay";
}

}  // namespace
}  // namespace radio
