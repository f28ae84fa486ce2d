#include <gtest/gtest.h>

#include "storage/radio_db.h"
#include "storage/radio_db_test_util.h"

namespace radio {
namespace {

std::vector<MediaRow> rows(int n, const std::string& integrity = "valid") {
  std::vector<MediaRow> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({i, "c" + std::to_string(i), "", "/m/" + std::to_string(i) + ".qvr", integrity});
  }
  return out;
}

TEST(UpsertMediaRows, WritesOnlyChangedRowsWithOneWriteBack) {
  testing::TempDir dir;
  auto db = dbtest::MustOpen(dir.Path());
  ASSERT_TRUE(db);

  uint64_t before = db->writeBacks();
  auto r = db->Caches().UpsertMediaRows(rows(300));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 300);
  EXPECT_EQ(db->writeBacks(), before + 1);

  // The same list again: nothing to write, no write-back.
  r = db->Caches().UpsertMediaRows(rows(300));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(db->writeBacks(), before + 1);

  auto changed = rows(300);
  changed[41].Checksum = "new";
  changed.push_back({301, "c301", "", "/m/301.qvr", "valid"});
  r = db->Caches().UpsertMediaRows(changed);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(db->writeBacks(), before + 2);

  // What the write-back sealed is what the next start reads.
  auto copy = dbtest::OpenSealedCopy(dir.Path(), dir / "copy.db");
  ASSERT_TRUE(copy);
  EXPECT_EQ(dbtest::CountRows(*copy, "media_cache"), 301);
  EXPECT_EQ(db->Caches().GetMedia(42)->Checksum, "new");
}

TEST(UpsertMediaRows, AbsentDatabaseDoesNothing) {
  RadioDB none;
  auto r = none.Caches().UpsertMediaRows(rows(3));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
}

}  // namespace
}  // namespace radio
