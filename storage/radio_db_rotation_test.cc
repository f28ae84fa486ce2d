// The scheduling state row and the reset of a store binding.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/document.h"
#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"

namespace radio {
namespace {

using dbtest::MustOpen;

core::CoreState stateWithActive() {
  core::CoreState s;
  s.Playback.NextReservationID = 7;
  s.Playback.ConfirmedStarts = 3;
  s.Playback.CadencePattern = "MMCCCMMCC";
  core::Reservation r;
  r.ID = 6;
  r.MediaID = "42";
  s.Playback.Active = r;
  return s;
}

TEST(Rotation, ActiveReservationIsNeverStored) {
  testing::TempDir dir;
  core::CoreState saved = stateWithActive();
  {
    auto db = MustOpen(dir.Path());
    db->SetDeviceUID("DEV0001");
    ASSERT_TRUE(db->Rotation().SaveRotation(saved));
    EXPECT_TRUE(saved.Playback.Active.has_value()) << "the caller's state is not changed";
    db->Close();
  }
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  core::CoreState want = saved;
  want.Playback.Active.reset();
  EXPECT_EQ(db->Rotation().LoadRotation(), want);
  db->Close();
}

// radio.db is replaced through a rename on every write-back, so its inode
// tells whether a save wrote it back.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

TEST(Rotation, UnchangedStateIsNotWrittenBackAgain) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  core::CoreState s = stateWithActive();
  ASSERT_TRUE(db->Rotation().SaveRotation(s));
  ino_t first = inodeOf(db->wrapped());
  // The same state again (the active reservation is never stored anyway).
  s.Playback.Active.reset();
  ASSERT_TRUE(db->Rotation().SaveRotation(s));
  EXPECT_EQ(inodeOf(db->wrapped()), first);
  // Any change is written back.
  s.Playback.ConfirmedStarts = 4;
  ASSERT_TRUE(db->Rotation().SaveRotation(s));
  ino_t second = inodeOf(db->wrapped());
  EXPECT_NE(second, first);
  // A reset in between makes the same state a change again.
  ASSERT_TRUE(db->ClearBoundCache());
  ASSERT_TRUE(db->Rotation().SaveRotation(s));
  EXPECT_EQ(db->Rotation().LoadRotation(), s);
  // And a new owner is a change too.
  db->SetDeviceUID("DEV0002");
  ino_t before = inodeOf(db->wrapped());
  ASSERT_TRUE(db->Rotation().SaveRotation(s));
  EXPECT_NE(inodeOf(db->wrapped()), before);
  EXPECT_EQ(db->Rotation().LoadRotation(), s);
  db->Close();
  auto again = MustOpen(dir.Path());
  again->SetDeviceUID("DEV0002");
  EXPECT_EQ(again->Rotation().LoadRotation(), s);
  again->Close();
}

TEST(Rotation, ForeignOrUndecodableRowLoadsAsTheZeroState) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  ASSERT_TRUE(db->Rotation().SaveRotation(stateWithActive()));
  db->SetDeviceUID("DEV0002");
  EXPECT_EQ(db->Rotation().LoadRotation(), core::CoreState{});

  ASSERT_TRUE(db->Rotation().saveRotationDocument("{not json"));
  EXPECT_EQ(db->Rotation().LoadRotation(), core::CoreState{});
  db->Close();
}

TEST(Rotation, ClearBoundCacheLeavesOwnedEmptyRows) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  ASSERT_TRUE(db->Server().SaveServerIdentity({12, "Loja", 3, "Rede"}));
  ASSERT_TRUE(db->Server().SaveBranding({"u", "s", "m", "p", "Rede", "valid"}));
  ASSERT_TRUE(db->Rotation().SaveRotation(stateWithActive()));

  ASSERT_TRUE(db->ClearBoundCache());
  EXPECT_EQ(db->Server().LoadServerIdentity(), ServerIdentity{});
  auto b = db->Server().LoadBranding();
  ASSERT_TRUE(b) << "found, owned by this device";
  EXPECT_EQ(*b, BrandingRow{});
  EXPECT_EQ(db->Rotation().LoadRotation(), core::CoreState{});
  EXPECT_TRUE(db->Rotation().loadRotationDocument()) << "the zero state is stored, not removed";
  db->Close();
}

}  // namespace
}  // namespace radio
