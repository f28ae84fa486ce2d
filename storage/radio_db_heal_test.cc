// What survives when radio.db or its working copy is lost: the previous
// image heals a damaged radio.db, a working copy the system may have torn is
// never trusted, and play-log ids once handed out never come back.
#include <sys/stat.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "storage/play_ids.h"
#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"
#include "testing/flip_byte.h"
#include "testing/test_key.h"

namespace radio {
namespace {

using dbtest::MustOpen;

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// What a power cut leaves: the system restarted, so the working copy's boot
// mark names a boot that is over.
void powerCut(const std::string& state) {
  ASSERT_TRUE(WriteFileAtomic(state + "/.radio.live.boot", "a boot long over", 0600));
}

PlayLogRow play(std::string_view media) {
  PlayLogRow r;
  r.PlayedAt = LocalNow();
  r.MediaID = std::string(media);
  return r;
}

TEST(RadioDBHeal, DamagedImageHealsFromThePreviousOne) {
  struct Case {
    const char* name;
    bool closed;         // stopped cleanly, or the power was cut
    bool damagePrevious; // the previous image is damaged too
    const char* tag;
    int64_t contact;     // what the healed database holds
  } cases[] = {
      // A clean stop writes back once more, so the previous image holds
      // everything.
      {"stopped cleanly", true, false, "healed-previous", 2},
      // The previous image lacks the last write-back.
      {"power cut", false, false, "healed-previous", 1},
      {"both damaged", true, true, "healed-unwrap", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string state = dir / "state";
    {
      auto db = MustOpen(state);
      ASSERT_TRUE(db->Server().SaveLastContact(1));
      ASSERT_TRUE(db->Server().SaveLastContact(2));
      if (c.closed) db->Close();
    }
    ASSERT_TRUE(exists(state + "/radio.db.prev"));
    if (!c.closed) powerCut(state);
    ASSERT_TRUE(testing::FlipByte(state + "/radio.db", 100));
    if (c.damagePrevious) {
      ASSERT_TRUE(testing::FlipByte(state + "/radio.db.prev", 100));
    }

    std::string tag;
    auto db = MustOpen(state, &tag);
    ASSERT_TRUE(db);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(db->Server().LoadLastContact(), c.contact);
    // It goes on from there, and the next start needs no healing.
    ASSERT_TRUE(db->Server().SaveLastContact(3));
    db->Close();
    auto again = MustOpen(state, &tag);
    EXPECT_EQ(tag, "");
    EXPECT_EQ(again->Server().LoadLastContact(), 3);
    again->Close();
  }
}

// The working copy is read back after a crash of the program, not after the
// system restarted: unflushed, it may then hold some pages new and some old.
TEST(RadioDBOpen, WorkingCopyIsTrustedOnlyInTheBootThatWroteIt) {
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "system restarted" : "program crashed");
    testing::TempDir dir;
    const std::string state = dir / "state";
    {
      auto db = MustOpen(state);
      ASSERT_TRUE(db->Server().SaveLastContact(1));
      // In the working copy only, as an unsealed acknowledgement is.
      ASSERT_TRUE(RadioDBTestPeer::Exec(*db, "UPDATE server_contact SET at_ms = 2"));
    }
    if (restarted) powerCut(state);
    std::string tag;
    auto db = MustOpen(state, &tag);
    EXPECT_EQ(tag, "");
    EXPECT_EQ(db->Server().LoadLastContact(), restarted ? 1 : 2);
    db->Close();
  }
}

// Ids the server may hold: every id the queue listed (and so may have sent)
// before the database was lost. The next play always numbers above them.
TEST(RadioDBPlayIDs, IdsNeverComeBackAfterTheDatabaseIsLost) {
  struct Case {
    const char* name;
    bool failLastWriteBack;  // the last row reached the working copy only
    bool damageImage, damagePrevious, loseMark;
  } cases[] = {
      {"healed from the previous image", false, true, false, false},
      {"started empty", false, true, true, false},
      {"working copy lost with the power", true, false, false, false},
      {"started empty without the mark", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string state = dir / "state";
    std::set<int64_t> sent;
    {
      auto db = MustOpen(state);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->Queues().EnqueuePlayLog(play("1")));
      if (c.failLastWriteBack) {
        ASSERT_EQ(::mkdir((state + "/radio.db.partial").c_str(), 0755), 0);
        bool inserted = false;
        EXPECT_FALSE(db->Queues().EnqueuePlayLog(play("2"), &inserted));
        EXPECT_TRUE(inserted);
      }
      for (const auto& r : db->Queues().ListUnackedPlayLogs()) sent.insert(r.ID);
      ASSERT_EQ(sent.size(), c.failLastWriteBack ? 4u : 3u);
    }
    ::rmdir((state + "/radio.db.partial").c_str());
    powerCut(state);
    if (c.damageImage) {
      ASSERT_TRUE(testing::FlipByte(state + "/radio.db", 100));
    }
    if (c.damagePrevious) {
      ASSERT_TRUE(testing::FlipByte(state + "/radio.db.prev", 100));
    }
    if (c.loseMark) {
      ASSERT_EQ(::unlink((state + "/play_ids").c_str()), 0);
    }

    const int64_t before = LocalNow().UnixMilli();
    auto db = MustOpen(state);
    ASSERT_TRUE(db->Queues().EnqueuePlayLog(play("3")));
    ASSERT_TRUE(db->Queues().EnqueuePlayLog(play("3")));
    auto rows = db->Queues().ListUnackedPlayLogs();
    ASSERT_FALSE(rows.empty());
    int64_t last = 0;
    for (const auto& r : rows) {
      if (r.MediaID != "3") continue;
      EXPECT_FALSE(sent.contains(r.ID)) << r.ID;
      EXPECT_GT(r.ID, *sent.rbegin());
      EXPECT_GT(r.ID, last) << "ascending";
      last = r.ID;
    }
    if (c.loseMark) {
      EXPECT_GT(last, before);
    }
    db->Close();
  }
}

// The mark runs ahead in steps: rows do not each write it.
TEST(RadioDBPlayIDs, MarkMovesAheadInSteps) {
  testing::TempDir dir;
  auto db = MustOpen(dir / "state");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->Queues().EnqueuePlayLog(play("1")));
  EXPECT_EQ(readPlayIDMark(dir / "state/play_ids"), 1 + kPlayIDStep);
  db->Close();
  // A clean start keeps numbering where it was.
  auto again = MustOpen(dir / "state");
  ASSERT_TRUE(again->Queues().EnqueuePlayLog(play("1")));
  EXPECT_EQ(again->Queues().ListPlayLogs().back().ID, 6);
  again->Close();
}

}  // namespace
}  // namespace radio
