// The state rows: snapshots, settings, server state, owned rows and the
// update job, each surviving a restart through the sealed file.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"

namespace radio {
namespace {

using dbtest::MustOpen;

TEST(Snapshot, SameHashAndOwnerWritesNothing) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  struct Case {
    const char* hash;
    const char* owner;
    bool changed;
  };
  // Applied in order to one endpoint.
  Case cases[] = {
      {"h1", "dev0001", true},
      {"h1", " DEV0001 ", false},  // same owner once trimmed and upper-cased
      {"h1", "OTHER01", true},     // same hash, another owner
      {"h2", "OTHER01", true},
      {"", "OTHER01", true},  // an empty hash always writes
      {"", "OTHER01", true},
  };
  for (const auto& c : cases) {
    auto r = db->Server().PutSnapshot("config", c.hash, std::string("p\0q", 3), c.owner);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.changed) << c.hash << " " << c.owner;
  }
  auto got = db->Server().GetSnapshot("config");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->UID, "OTHER01");
  EXPECT_EQ(got->Hash, "");
  EXPECT_EQ(got->Payload, std::string("p\0q", 3));
  EXPECT_FALSE(db->Server().GetSnapshot("files"));

  ASSERT_TRUE(db->Server().ClearSnapshots());
  EXPECT_FALSE(db->Server().GetSnapshot("config"));
  db->Close();
}

TEST(Ownership, TrimmedUpperCasedNonEmptyTextsMatch) {
  struct Case {
    const char* a;
    const char* b;
    bool owned;
  } cases[] = {
      {" dev0001\t", "DEV0001", true}, {"DEV0001", "DEV0001", true}, {"", "", false},
      {"DEV0001", "", false},          {"  ", "  ", false},          {"DEV0001", "DEV0002", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uidOwnedBy(c.a, c.b), c.owned) << c.a << "|" << c.b;
}

TEST(Ownership, RowsOfAnotherDeviceReadAsMissing) {
  testing::TempDir dir;
  {
    auto db = MustOpen(dir.Path());
    db->SetDeviceUID(" dev0001 ");
    ASSERT_TRUE(db->Server().SaveServerIdentity({12, "Loja", 3, "Rede"}));
    ASSERT_TRUE(db->Server().SaveBranding({"u", "s", "m", "p", "Rede", "valid"}));
    ASSERT_TRUE(db->Rotation().saveRotationDocument("{}"));
    db->Close();
  }
  auto same = MustOpen(dir.Path());
  same->SetDeviceUID("DEV0001");
  EXPECT_EQ(same->Server().LoadServerIdentity(), (ServerIdentity{12, "Loja", 3, "Rede"}));
  EXPECT_EQ(same->Server().LoadBranding(), (BrandingRow{"u", "s", "m", "p", "Rede", "valid"}));
  EXPECT_EQ(same->Rotation().loadRotationDocument(), "{}");
  same->Close();

  auto other = MustOpen(dir.Path());
  EXPECT_EQ(other->Server().LoadServerIdentity(), ServerIdentity{}) << "no device UID owns nothing";
  other->SetDeviceUID("DEV0002");
  EXPECT_EQ(other->Server().LoadServerIdentity(), ServerIdentity{});
  EXPECT_FALSE(other->Server().LoadBranding());
  EXPECT_FALSE(other->Rotation().loadRotationDocument());
  other->Close();
}

TEST(Ownership, UnownedRowsAreClaimedOnlyWhenTheBindingWasForThisDevice) {
  for (const char* configOwner : {"DEV0001", "OTHER01"}) {
    SCOPED_TRACE(configOwner);
    testing::TempDir dir;
    auto db = MustOpen(dir.Path());
    // Written before any device UID was known, so without an owner.
    ASSERT_TRUE(db->Server().SaveServerIdentity({12, "Loja", 3, "Rede"}));
    ASSERT_TRUE(db->Server().PutSnapshot("config", "h", "{}", configOwner));
    db->SetDeviceUID("dev0001");
    bool mine = std::string(configOwner) == "DEV0001";
    EXPECT_EQ(db->Server().LoadServerIdentity().StoreID, mine ? 12 : 0);
    db->Close();
  }
}

TEST(StateRows, EveryRowSurvivesARestart) {
  testing::TempDir dir;
  update::Job job{"ready", 41, 40, "1.2.3", "rel-9", "windows", "amd64", "exe", "https://u/x.exe",
                  123456, "ab12", "/s/x.exe", "BrisvaneRadio.exe", "nonce", "", "1.2.2"};
  {
    auto db = MustOpen(dir.Path());
    db->SetDeviceUID("DEV0001");
    ASSERT_TRUE(db->Settings().SaveSettings(R"({"duckLevel":20})"));
    ASSERT_TRUE(db->Server().SaveServerPush(std::string("\x01\x00\x02", 3)));
    ASSERT_TRUE(db->Server().SaveLastContact(1765999999123));
    ASSERT_TRUE(db->UpdateJob().SaveUpdateJob(job));
    ASSERT_TRUE(db->Server().SaveLastContact(1766000000000));  // a second save updates the row
    db->Close();
  }
  auto db = MustOpen(dir.Path());
  EXPECT_EQ(db->Settings().LoadSettings(), R"({"duckLevel":20})");
  EXPECT_EQ(db->Server().LoadServerPush(), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(db->Server().LoadLastContact(), 1766000000000);
  EXPECT_EQ(db->UpdateJob().LoadUpdateJob(), job);
  db->Close();
}

TEST(StateRows, EmptyDatabaseFindsNothing) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  EXPECT_FALSE(db->Settings().LoadSettings());
  EXPECT_FALSE(db->Server().LoadServerPush());
  EXPECT_EQ(db->Server().LoadLastContact(), 0);
  EXPECT_FALSE(db->Server().LoadBranding());
  EXPECT_EQ(db->Server().LoadServerIdentity(), ServerIdentity{});
  EXPECT_FALSE(db->UpdateJob().LoadUpdateJob());
  EXPECT_FALSE(db->Rotation().loadRotationDocument());
  db->Close();
}

TEST(StateRows, ValuesOfTheWrongTypeReadAsMissing) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  ASSERT_TRUE(db->Server().SaveServerIdentity({12, "Loja", 3, "Rede"}));
  ASSERT_TRUE(db->UpdateJob().SaveUpdateJob({}));
  {
    sql::Conn side;
    ASSERT_TRUE(side.Open(dir / ".radio.live"));
    ASSERT_TRUE(side.Exec("UPDATE server_identity SET store_id = 'twelve'; UPDATE update_job SET artifact_size = 'big'"));
  }
  EXPECT_EQ(db->Server().LoadServerIdentity(), ServerIdentity{});
  EXPECT_FALSE(db->UpdateJob().LoadUpdateJob());
  db->Close();
}

}  // namespace
}  // namespace radio

namespace radio {
namespace {

TEST(RadioDBThreads, ConcurrentCallersAllLand) {
  testing::TempDir dir;
  auto db = dbtest::MustOpen(dir.Path());
  constexpr int kThreads = 4, kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        PlayLogRow row;
        row.PlayedAt = LocalNow();
        row.MediaID = std::to_string(t * 100 + i);
        EXPECT_TRUE(db->Queues().EnqueuePlayLog(row));
        db->Queues().LogEvent("info", "c", "e", "", t, "", nullptr);
        (void)db->Queues().ListUnackedPlayLogs();
        (void)db->Learned().LearnedLists();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(db->Queues().ListPlayLogs().size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(db->Queues().ListAppEvents().size(), static_cast<size_t>(kThreads * kEach));
  db->Close();
  auto again = dbtest::MustOpen(dir.Path());
  EXPECT_EQ(again->Queues().ListPlayLogs().size(), static_cast<size_t>(kThreads * kEach));
  again->Close();
}

}  // namespace
}  // namespace radio
