#include "serverlink/restore.h"

#include <chrono>

#include <gtest/gtest.h>

#include "storage/radio_db_test_util.h"

namespace radio {
namespace {

constexpr const char* kUID = "AB12-CD34";

struct Stored {
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db = dbtest::MustOpen(dir.Path());

  void put(const char* endpoint, const std::string& payload, const char* owner = kUID) {
    ASSERT_TRUE(db->Server().PutSnapshot(endpoint, "", payload, owner));
  }
};

const char* kConfig =
    R"({"player":{"uuid":"AB12-CD34","lojaId":4,"lojaName":"Centro","redeId":2,"redeName":"Rede",
        "timezone":"America/Manaus"},"cadence":"MMC","commercialWindow":{"end":"21:30"}})";
const char* kPlaylist = R"({"playlists":[{"id":7,"templates":[{"id":1}]}]})";
const char* kFiles = R"({"items":[{"id":3,"kind":"music","url":"https://h/3.mp3"},{"id":0,"url":"x"}]})";

TEST(HydrateProgram, RebuildsTheProgrammeFromThisDevicesSnapshots) {
  Stored s;
  s.db->SetDeviceUID(kUID);
  const int64_t future = 4102444800000;  // 2100-01-01
  ASSERT_TRUE(s.db->Server().SaveLastContact(future));
  s.put("config", kConfig);
  s.put("playlist", kPlaylist);
  s.put("files", kFiles);
  s.put("desktopBranding", R"({"networkName":"Rede"})");

  auto hub = NewProgramHub();
  std::string branded;
  EXPECT_TRUE(hydrateProgram(s.db.get(), hub.get(), [&](std::string_view p) { branded = p; }, kUID));

  ProgramSnapshot snap = hub->Snapshot();
  EXPECT_EQ(snap.cadence.Pattern(), "MMC");
  EXPECT_TRUE(snap.window.Enabled);
  EXPECT_EQ(snap.window.End.Fields().hour, 21);
  EXPECT_EQ(hub->CurrentZone().Name(), "America/Manaus");
  ASSERT_TRUE(snap.playlists);
  ASSERT_EQ(snap.playlists->size(), 1u);
  EXPECT_EQ((*snap.playlists)[0].ID, "7");
  ASSERT_TRUE(snap.media);
  ASSERT_EQ(snap.media->size(), 1u);
  EXPECT_EQ((*snap.media)[0].ID, "3");
  EXPECT_EQ(branded, R"({"networkName":"Rede"})");
  EXPECT_EQ(s.db->Server().LoadServerIdentity(), (ServerIdentity{4, "Centro", 2, "Rede"}));
  EXPECT_GE(hub->Clock()->NowMillis(), future);
}

TEST(HydrateProgram, StoredIdentityWinsOverTheSnapshot) {
  Stored s;
  s.db->SetDeviceUID(kUID);
  ASSERT_TRUE(s.db->Server().SaveServerIdentity({9, "Outra", 0, ""}));
  s.put("config", kConfig);
  auto hub = NewProgramHub();
  EXPECT_FALSE(hydrateProgram(s.db.get(), hub.get(), nullptr, kUID));
  EXPECT_EQ(s.db->Server().LoadServerIdentity().StoreID, 9);
}

TEST(HydrateProgram, SnapshotsOfAnotherDeviceAreNotUsed) {
  Stored s;
  s.db->SetDeviceUID(kUID);
  const int64_t future = 4102444800000;
  ASSERT_TRUE(s.db->Server().SaveLastContact(future));
  s.put("config", kConfig, "OTHER");                                        // by stored owner
  s.put("playlist", R"({"uuid":"OTHER","playlists":[{"id":7}]})", "");    // by payload
  s.put("files", kFiles, "OTHER");
  s.put("desktopBranding", R"({"networkName":"X"})", "OTHER");

  auto hub = NewProgramHub();
  const std::string patternBefore = hub->Snapshot().cadence.Pattern();
  bool branded = false;
  EXPECT_FALSE(hydrateProgram(s.db.get(), hub.get(), [&](std::string_view) { branded = true; }, kUID));
  ProgramSnapshot snap = hub->Snapshot();
  EXPECT_EQ(snap.cadence.Pattern(), patternBefore);
  EXPECT_FALSE(snap.playlists);
  EXPECT_FALSE(snap.media && !snap.media->empty());
  EXPECT_FALSE(branded);
  EXPECT_EQ(s.db->Server().LoadServerIdentity().StoreID, 0);
  EXPECT_GE(hub->Clock()->NowMillis(), future);  // the last contact is still restored
}

TEST(HydrateProgram, UndecodableSnapshotIsSkipped) {
  Stored s;
  s.db->SetDeviceUID(kUID);
  s.put("playlist", R"({"playlists":[{"id":"seven"}]})");
  s.put("files", kFiles);
  auto hub = NewProgramHub();
  EXPECT_FALSE(hydrateProgram(s.db.get(), hub.get(), nullptr, kUID));
  ASSERT_TRUE(hub->Snapshot().media);
  EXPECT_EQ(hub->Snapshot().media->size(), 1u);
  EXPECT_FALSE(hydrateProgram(nullptr, hub.get(), nullptr, kUID));
}

TEST(StoredFiles, OnlyThisDevicesReadableList) {
  Stored s;
  s.db->SetDeviceUID(kUID);
  EXPECT_FALSE(storedFiles(s.db.get(), kUID));
  s.put("files", kFiles);
  auto f = storedFiles(s.db.get(), kUID);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 2u);
  EXPECT_FALSE(storedFiles(s.db.get(), "OTHER"));
}

}  // namespace
}  // namespace radio
