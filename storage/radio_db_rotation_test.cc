// The scheduling state row and the reset of a store binding.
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
    ASSERT_TRUE(db->SaveRotation(saved));
    EXPECT_TRUE(saved.Playback.Active.has_value()) << "the caller's state is not changed";
    db->Close();
  }
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  core::CoreState want = saved;
  want.Playback.Active.reset();
  EXPECT_EQ(db->LoadRotation(), want);
  db->Close();
}

TEST(Rotation, ForeignOrUndecodableRowLoadsAsTheZeroState) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  ASSERT_TRUE(db->SaveRotation(stateWithActive()));
  db->SetDeviceUID("DEV0002");
  EXPECT_EQ(db->LoadRotation(), core::CoreState{});

  ASSERT_TRUE(db->saveRotationDocument("{not json"));
  EXPECT_EQ(db->LoadRotation(), core::CoreState{});
  db->Close();
}

TEST(Rotation, ClearBoundCacheLeavesOwnedEmptyRows) {
  testing::TempDir dir;
  auto db = MustOpen(dir.Path());
  db->SetDeviceUID("DEV0001");
  ASSERT_TRUE(db->SaveServerIdentity({12, "Loja", 3, "Rede"}));
  ASSERT_TRUE(db->SaveBranding({"u", "s", "m", "p", "Rede", "valid"}));
  ASSERT_TRUE(db->SaveRotation(stateWithActive()));

  ASSERT_TRUE(db->ClearBoundCache());
  EXPECT_EQ(db->LoadServerIdentity(), ServerIdentity{});
  auto b = db->LoadBranding();
  ASSERT_TRUE(b) << "found, owned by this device";
  EXPECT_EQ(*b, BrandingRow{});
  EXPECT_EQ(db->LoadRotation(), core::CoreState{});
  EXPECT_TRUE(db->loadRotationDocument()) << "the zero state is stored, not removed";
  db->Close();
}

}  // namespace
}  // namespace radio
