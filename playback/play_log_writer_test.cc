#include "playback/play_log_writer.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "storage/radio_db_test_util.h"
#include "testing/result_matchers.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

PlayLogRow play(std::string id) {
  PlayLogRow r;
  r.MediaID = std::move(id);
  r.PlayedAt = Time::FromUnix(1700000000, 0, Zone::UTC());
  r.Outcome = "COMPLETED";
  return r;
}

std::vector<std::string> storedIDs(RadioDB& db) {
  std::vector<std::string> out;
  for (const auto& r : db.Queues().ListPlayLogs()) out.push_back(r.MediaID);
  return out;
}

struct writerRig {
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db = dbtest::MustOpen(dir.Path());
  RadioLog trace = [this] {
    auto t = NewRadioLog(dir.Path(), "TEST-UID");
    return t ? *t : RadioLog();
  }();
  PlayLogWriter writer{db, trace};
  int traced(std::string_view name) {
    std::ifstream in(trace.Dir() + "/session.jsonl");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == name) ++n;
    }
    return n;
  }
};

// Plays that the database refuses wait in memory and go in, in order, with
// the first write after the database recovers.
TEST(PlayLogWriter, KeepsRefusedPlaysAndStoresThemOnceTheDatabaseRecovers) {
  writerRig r;
  ASSERT_TRUE(r.db);
  ASSERT_OK(RadioDBTestPeer::Exec(*r.db, "PRAGMA query_only = ON"));
  r.writer.Write(play("1"));
  r.writer.Write(play("2"));
  EXPECT_EQ(r.writer.Pending(), 2u);
  EXPECT_TRUE(storedIDs(*r.db).empty());
  EXPECT_EQ(r.traced("playlog.store_failed"), 2);

  ASSERT_OK(RadioDBTestPeer::Exec(*r.db, "PRAGMA query_only = OFF"));
  r.writer.Write(play("3"));
  EXPECT_EQ(r.writer.Pending(), 0u);
  EXPECT_EQ(storedIDs(*r.db), (std::vector<std::string>{"1", "2", "3"}));
}

// A row that reached the working copy but not radio.db is not queued a
// second time: the next write-back seals it.
TEST(PlayLogWriter, AFailedWriteBackDoesNotDuplicateThePlay) {
  writerRig r;
  ASSERT_TRUE(r.db);
  std::string sealed = r.db->wrapped();
  // radio.db replaced by a folder: sealing the working copy over it fails.
  std::filesystem::rename(sealed, sealed + ".aside");
  std::filesystem::create_directory(sealed);
  r.writer.Write(play("1"));
  EXPECT_EQ(r.writer.Pending(), 0u);

  std::filesystem::remove(sealed);
  std::filesystem::rename(sealed + ".aside", sealed);
  r.writer.Write(play("2"));
  EXPECT_EQ(storedIDs(*r.db), (std::vector<std::string>{"1", "2"}));
  // Both are in radio.db itself.
  r.db->Close();
  auto reopened = dbtest::MustOpen(r.dir.Path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(storedIDs(*reopened), (std::vector<std::string>{"1", "2"}));
}


// The end of an item: its row and the state that counts it go in together,
// or neither does; a refused pair leaves the row kept in memory and the
// state for its owner to store again.
TEST(PlayLogWriter, AnItemsRowGoesInWithItsStateOrNotAtAll) {
  writerRig r;
  ASSERT_TRUE(r.db);
  r.db->SetDeviceUID("TEST-UID");
  core::CoreState counted;
  counted.Playback.ConfirmedStarts = 7;
  ASSERT_OK(RadioDBTestPeer::Exec(*r.db, "PRAGMA query_only = ON"));
  EXPECT_FALSE(r.writer.WriteWithState(play("1"), counted));
  EXPECT_EQ(r.writer.Pending(), 1u);
  EXPECT_EQ(r.db->Rotation().LoadRotation().Playback.ConfirmedStarts, 0);

  ASSERT_OK(RadioDBTestPeer::Exec(*r.db, "PRAGMA query_only = OFF"));
  counted.Playback.ConfirmedStarts = 8;
  const uint64_t before = r.db->writeBacks();
  EXPECT_OK(r.writer.WriteWithState(play("2"), counted));
  EXPECT_EQ(r.writer.Pending(), 0u);
  EXPECT_EQ(storedIDs(*r.db), (std::vector<std::string>{"1", "2"}));
  // The kept row first, then the new one with the state: one write-back each.
  EXPECT_EQ(r.db->writeBacks() - before, 2u);
  r.db->Close();
  auto reopened = dbtest::MustOpen(r.dir.Path());
  ASSERT_TRUE(reopened);
  reopened->SetDeviceUID("TEST-UID");
  EXPECT_EQ(reopened->Rotation().LoadRotation().Playback.ConfirmedStarts, 8);
  EXPECT_EQ(storedIDs(*reopened), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace radio
