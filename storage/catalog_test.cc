#include "storage/catalog.h"
#include "storage/digest.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "storage/keys.h"
#include "storage/radio_db.h"
#include "testing/fd_shortage.h"
#include "testing/log_capture.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {

// Lets a test act before each file of the start-up check.
struct CatalogTestPeer {
  static void Pace(Catalog& c, std::function<void(const Context&, const cachedTrack&)> fn) { c.scanPace_ = std::move(fn); }
};

namespace {

namespace fs = std::filesystem;

void touch(const std::string& path, const std::string& data = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

using testing::LogCapture;

class CatalogTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = openRadioDB(dir.Path(), testing::TestKey());
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    db = opened->db;
  }
  void TearDown() override {
    if (db) db->Close();
  }

  std::string media() const { return dir / "media"; }
  std::unique_ptr<Catalog> open(bool withDB = true) {
    return NewCatalog(media(), testing::TestKey(), withDB ? db : nullptr);
  }
  Result<> publish(Catalog& c, int64_t id, const std::string& checksum, const std::string& data,
                   std::string md5 = "") {
    BytesReader in(data);
    return c.Publish(id, "music", "song.mp3", checksum, identityFromFile(id, checksum, "song.mp3", "https://x"),
                     in, md5);
  }
  std::string readAll(containerReader& r) {
    std::string out;
    std::vector<uint8_t> buf(5000);
    for (;;) {
      auto got = r.Read(buf);
      EXPECT_FALSE(got.error.has_value());
      out.append(buf.begin(), buf.begin() + got.count);
      if (got.eof || got.error) return out;
    }
  }

  testing::TempDir dir;
  std::shared_ptr<RadioDB> db;
};

std::vector<std::string> names(Catalog& c) {
  std::vector<std::string> out;
  for (const auto& t : c.List()) out.push_back(fmt::format("{}:{}:{}", t.ID, t.Filename, t.Checksum));
  return out;
}

TEST_F(CatalogTest, ListingFollowsFoldersAndIndexRows) {
  touch(media() + "/12/abc.qvr");
  touch(media() + "/12/def.qvr");
  touch(media() + "/12/notes.txt");
  touch(media() + "/12/old.QVR");
  fs::create_directories(media() + "/12/sub.qvr");
  touch(media() + "/0/a.qvr");
  touch(media() + "/-3/a.qvr");
  touch(media() + "/x5/a.qvr");
  touch(media() + "/ 7x/a.qvr");
  touch(media() + "/loose.qvr");

  auto c = open();
  EXPECT_EQ(names(*c), (std::vector<std::string>{"7:a.qvr:a", "12:abc.qvr:abc", "12:def.qvr:def"}));
  EXPECT_TRUE(c->HasID("12"));
  EXPECT_TRUE(c->HasID("7"));
  EXPECT_FALSE(c->HasID("012"));
  EXPECT_FALSE(c->HasID("5"));

  struct Case {
    std::string rowChecksum;
    std::vector<std::string> files;
    std::vector<std::string> listed;
  } cases[] = {
      {"def", {"abc.qvr", "def.qvr"}, {"12:def.qvr:def"}},
      {"def", {"abc.qvr", "DEF.qvr"}, {"12:DEF.qvr:def"}},
      {"", {"abc.qvr", "nocheck.qvr"}, {"12:nocheck.qvr:nocheck"}},
      {"zzz", {"abc.qvr"}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.rowChecksum);
    fs::remove_all(media());
    for (const auto& f : tc.files) touch(media() + "/12/" + f);
    ASSERT_TRUE(db->Caches().UpsertMedia({12, tc.rowChecksum, "md5x", "p", "valid"}).has_value());
    c->Reload();
    EXPECT_EQ(names(*c), tc.listed);
    if (!tc.listed.empty()) {
      EXPECT_EQ(c->List()[0].MD5, "md5x");
    }
  }
}

TEST_F(CatalogTest, UnreadableFolderListsNothing) {
  auto c = NewCatalog(dir / "media/deeper", testing::TestKey(), db);
  EXPECT_TRUE(fs::is_directory(dir / "media/deeper")) << "the folder is created";
  EXPECT_EQ(c->Count(), 0);
  fs::remove_all(dir / "media");
  touch(dir / "media");  // a file where the folder should be
  auto broken = NewCatalog(dir / "media", testing::TestKey(), db);
  EXPECT_EQ(broken->Count(), 0);
  BytesReader in("x");
  EXPECT_FALSE(broken->Publish(1, "", "", "abc", {}, in, "").has_value());
}

TEST_F(CatalogTest, PublishReplacesTheOlderVersion) {
  auto c = open();
  const std::string v1 = std::string(70000, 'a'), v2 = "second version";
  ASSERT_TRUE(publish(*c, 9, "aaa", v1, md5Hex(v1)).has_value());
  ASSERT_TRUE(publish(*c, 10, "", "other media").has_value());
  EXPECT_EQ(c->Count(), 2);

  ASSERT_TRUE(publish(*c, 9, "BBB", v2, md5Hex(v2)).has_value());
  EXPECT_EQ(c->Count(), 2);
  EXPECT_FALSE(fs::exists(media() + "/9/aaa.qvr"));
  EXPECT_TRUE(c->Has(9, "BBB"));
  EXPECT_FALSE(c->Has(9, "aaa"));
  auto row = db->Caches().GetMedia(9);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (MediaRow{9, "BBB", md5Hex(v2), media() + "/9/BBB.qvr", "valid"}));

  auto opened = c->OpenAndVerify("9");
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->name, "BBB.qvr");
  EXPECT_EQ(readAll(*opened->reader), v2);
  EXPECT_TRUE(opened->reader->Close().has_value());

  auto nocheck = c->OpenAndVerify("10");
  ASSERT_TRUE(nocheck.has_value());
  EXPECT_EQ(nocheck->name, "nocheck.qvr");
}

TEST_F(CatalogTest, PublishWithoutDatabaseKeepsOnlyTheNewVersion) {
  auto c = open(false);
  ASSERT_TRUE(publish(*c, 4, "old", "one").has_value());
  ASSERT_TRUE(publish(*c, 4, "new", "two").has_value());
  EXPECT_EQ(names(*c), (std::vector<std::string>{"4:new.qvr:new"}));
}

TEST_F(CatalogTest, FailedPublishChangesNothing) {
  auto c = open();
  ASSERT_TRUE(publish(*c, 5, "good", "kept").has_value());
  const auto before = names(*c);
  const auto rowBefore = db->Caches().GetMedia(5);

  struct Case {
    std::string name;
    int64_t id;
    std::string checksum, data, md5;
  } cases[] = {
      {"path separator", 5, "../evil", "x", ""},
      {"dot", 5, "a.b", "x", ""},
      {"unsafe after normalising", 5, "a/b", "x", ""},
      {"empty input", 5, "new", "", ""},
      {"md5 mismatch", 5, "new", "x", std::string(32, '0')},
      {"id zero", 0, "new", "x", ""},
      {"negative id", -5, "new", "x", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_FALSE(publish(*c, tc.id, tc.checksum, tc.data, tc.md5).has_value());
    EXPECT_EQ(names(*c), before);
    EXPECT_EQ(db->Caches().GetMedia(5), rowBefore);
    EXPECT_FALSE(c->Has(tc.id, tc.checksum));
  }
  EXPECT_FALSE(fs::exists(dir / "evil.qvr"));
  EXPECT_FALSE(fs::exists(media() + "/0"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(media() + "/5")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"good.qvr"});
}

TEST_F(CatalogTest, OpenAndVerifyMatchesTheExactIDText) {
  auto c = open();
  ASSERT_TRUE(publish(*c, 7, "abc", "seven").has_value());
  EXPECT_TRUE(c->OpenAndVerify("7").has_value());
  auto r = c->OpenAndVerify("07");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "media 07 not cached");
  EXPECT_TRUE(c->HasID("7")) << "a lookup miss deletes nothing";
}

TEST_F(CatalogTest, RowWithAnotherMD5DropsFileAndRow) {
  auto c = open();
  const std::string data = "sound content";
  ASSERT_TRUE(publish(*c, 3, "abc", data).has_value());
  const std::string other = std::string(32, 'f');
  ASSERT_TRUE(db->Caches().UpsertMedia({3, "abc", other, media() + "/3/abc.qvr", "valid"}).has_value());

  auto r = c->OpenAndVerify("3");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "MD5 mismatch: want " + other + " got " + md5Hex(data));
  EXPECT_FALSE(fs::exists(media() + "/3/abc.qvr"));
  EXPECT_FALSE(db->Caches().GetMedia(3).has_value());
  EXPECT_FALSE(c->HasID("3"));
}

void flipByte(const std::string& path, size_t off) {
  std::string f = ReadFile(path).value();
  f[off] = static_cast<char>(f[off] ^ 0x40);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << f;
}

TEST_F(CatalogTest, TamperedCurrentVersionTakesEveryCopyOfItsMedia) {
  auto c = open();
  ASSERT_TRUE(publish(*c, 8, "cur", "current").has_value());
  ASSERT_TRUE(publish(*c, 2, "fine", "untouched").has_value());
  // A stray older copy the index does not name.
  ASSERT_TRUE(fs::copy_file(media() + "/8/cur.qvr", media() + "/8/stray.qvr"));
  flipByte(media() + "/8/cur.qvr", 170);

  auto r = c->OpenAndVerify("8");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "cipher: message authentication failed");
  EXPECT_FALSE(fs::exists(media() + "/8/cur.qvr"));
  EXPECT_FALSE(fs::exists(media() + "/8/stray.qvr"));
  EXPECT_FALSE(db->Caches().GetMedia(8).has_value());
  EXPECT_FALSE(c->HasID("8"));
  EXPECT_TRUE(c->OpenAndVerify("2").has_value());
}

TEST_F(CatalogTest, ForeignFileWithoutRowGoesAloneAndOthersStay) {
  auto c = open(false);
  const std::string junk(300, 'j');
  ASSERT_TRUE(publish(*c, 6, "zzz", "real").has_value());
  touch(media() + "/6/junk.qvr", junk);
  c->Reload();
  ASSERT_EQ(c->Count(), 2);
  auto r = c->OpenAndVerify("6");  // the first listed is junk.qvr
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "magic QVRCACHE inválida");
  EXPECT_EQ(names(*c), std::vector<std::string>{"6:zzz.qvr:zzz"});
  EXPECT_TRUE(c->OpenAndVerify("6").has_value());
}

TEST_F(CatalogTest, ScanRemovesOnlyTheDamagedFile) {
  LogCapture log;
  auto c = open();
  ASSERT_TRUE(publish(*c, 1, "a", "one").has_value());
  ASSERT_TRUE(publish(*c, 2, "b", "two").has_value());
  ASSERT_TRUE(publish(*c, 3, "c", "three").has_value());
  fs::resize_file(media() + "/2/b.qvr", fs::file_size(media() + "/2/b.qvr") - 3);

  auto fresh = open();  // as at start-up
  ScanResult s = fresh->Scan();
  EXPECT_EQ(s.valid, 2);
  EXPECT_EQ(s.removed, 1);
  EXPECT_EQ(names(*fresh), (std::vector<std::string>{"1:a.qvr:a", "3:c.qvr:c"}));
  EXPECT_FALSE(db->Caches().GetMedia(2).has_value());
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "cache scan: drop 2 " + media() + "/2/b.qvr: cipher: message authentication failed");
}

// The check runs beside the player and stops with the program: once its
// context ends it checks no further file, and what it did not reach stays,
// listed and indexed, for the next start.
TEST_F(CatalogTest, ScanStopsBetweenFilesWhenItsContextEnds) {
  LogCapture log;
  auto c = open();
  ASSERT_TRUE(publish(*c, 1, "a", "one").has_value());
  ASSERT_TRUE(publish(*c, 2, "b", "two").has_value());
  ASSERT_TRUE(publish(*c, 3, "c", "three").has_value());
  fs::resize_file(media() + "/3/c.qvr", fs::file_size(media() + "/3/c.qvr") - 3);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<int64_t> reached;
  CatalogTestPeer::Pace(*c, [&, cancel = cancel](const Context&, const cachedTrack& t) {
    reached.push_back(t.ID);
    if (t.ID == 2) cancel();
  });
  ScanResult s = c->Scan(ctx);
  EXPECT_EQ(reached, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.removed, 0);
  EXPECT_TRUE(fs::exists(media() + "/3/c.qvr"));
  EXPECT_TRUE(db->Caches().GetMedia(3).has_value());
  EXPECT_EQ(c->Count(), 3);
  EXPECT_TRUE(log.Lines().empty());
}

// Out of descriptors for a moment, nothing can be opened or listed: that
// proves nothing about the files, so every one stays, listed and indexed,
// and plays once descriptors are free again.
TEST_F(CatalogTest, FailureToReadNowKeepsEveryFileAndTheList) {
  LogCapture log;
  auto c = open();
  ASSERT_TRUE(publish(*c, 1, "a", "one").has_value());
  ASSERT_TRUE(publish(*c, 2, "b", "two").has_value());
  const auto listed = names(*c);
  // Made before the shortage: the sanitizer's first look at a shared
  // pointer's control block needs a descriptor of its own.
  const Context ctx = Context::Background();
  {
    testing::DescriptorShortage shortage;
    auto r = c->OpenAndVerify("1");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrorCode::IO)) << r.error().Text();
    c->Reload();
    EXPECT_EQ(names(*c), listed) << "a folder that cannot be read now keeps its list";
    ScanResult s = c->Scan(ctx);
    EXPECT_EQ(s.removed, 0);
  }
  EXPECT_TRUE(fs::exists(media() + "/1/a.qvr"));
  EXPECT_TRUE(db->Caches().GetMedia(1).has_value());
  EXPECT_EQ(names(*c), listed);
  auto opened = c->OpenAndVerify("1");
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(readAll(*opened->reader), "one");
  bool keptLine = false;
  for (const auto& l : log.Lines()) keptLine |= l.starts_with("cache scan: keep 1 ");
  EXPECT_TRUE(keptLine);
}

TEST_F(CatalogTest, AWalkAnswersAsTheDiskDidWhenItWasMade) {
  touch(media() + "/1/a.qvr");
  fs::create_directories(media() + "/2");
  touch(media() + "/007/a.qvr");
  fs::create_directory_symlink(media() + "/1", media() + "/4");
  touch(media() + "/5/other.qvr");
  fs::create_symlink(media() + "/1/a.qvr", media() + "/5/a.qvr");
  fs::create_symlink(media() + "/1/none.qvr", media() + "/5/gone.qvr");
  touch(media() + "/6");
  fs::create_directories(media() + "/8/x.qvr");
  auto c = open(false);
  auto walk = c->LastWalk();
  struct Case {
    int64_t id;
    std::string checksum;
    bool want;
  } cases[] = {
      {1, "a", true},     {1, "b", false},      {1, "A", false},  // names are matched exactly
      {2, "a", false},    {3, "a", false},      {7, "a", false},  // "007" is not the folder of 7
      {4, "a", true},     {4, "b", false},                        // a linked folder
      {5, "a", true},     {5, "gone", false},   {5, "other", true},  // linked files
      {6, "a", false},    {8, "x", true},       {1, "../1/a", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(fmt::format("{} {}", tc.id, tc.checksum));
    EXPECT_EQ(c->Has(*walk, tc.id, tc.checksum), tc.want);
    EXPECT_EQ(c->Has(tc.id, tc.checksum), tc.want);
  }

  // A walk is a record of one moment; the next rebuild makes a new one.
  fs::remove(media() + "/1/a.qvr");
  EXPECT_TRUE(c->Has(*walk, 1, "a"));
  EXPECT_FALSE(c->Has(1, "a"));
  c->Reload();
  EXPECT_FALSE(c->Has(*c->LastWalk(), 1, "a"));

  // Folders it could not list now are left to the disk.
  touch(media() + "/1/a.qvr");
  {
    testing::DescriptorShortage shortage;
    c->Reload();
    EXPECT_TRUE(c->Has(*c->LastWalk(), 1, "a"));
    EXPECT_FALSE(c->Has(*c->LastWalk(), 1, "b"));
  }
}

// A file that vanished is gone for good: its row goes so it is fetched again.
TEST_F(CatalogTest, VanishedFileIsForgotten) {
  auto c = open();
  ASSERT_TRUE(publish(*c, 4, "d", "four").has_value());
  fs::remove(media() + "/4/d.qvr");
  auto r = c->OpenAndVerify("4");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrorCode::NotFound)) << r.error().Text();
  EXPECT_FALSE(db->Caches().GetMedia(4).has_value());
  EXPECT_FALSE(c->HasID("4"));
}

// What the player compares to tell a file that failed from its successor.
TEST_F(CatalogTest, FileStampFollowsTheFileOnDisk) {
  auto c = open();
  EXPECT_EQ(c->FileStamp("5"), "");
  ASSERT_TRUE(publish(*c, 5, "e", "five").has_value());
  std::string first = c->FileStamp("5");
  EXPECT_NE(first, "");
  EXPECT_EQ(c->FileStamp("5"), first);
  ASSERT_TRUE(publish(*c, 5, "e", "five again").has_value());
  EXPECT_NE(c->FileStamp("5"), first);
}

TEST_F(CatalogTest, IndexFailureIsReportedAndTheDownloadCanRepeat) {
  auto c = open();
  ASSERT_TRUE(publish(*c, 11, "old", "old version").has_value());
  // The database image cannot be replaced any more: a folder stands where
  // the write-back renames its file.
  fs::remove(db->wrapped());
  fs::create_directories(db->wrapped() + "/blocked");

  auto r = publish(*c, 11, "new", "new version");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("index media: ")) << r.error().Text();
  EXPECT_FALSE(c->Has(11, "new")) << "the next download run must fetch it again";
  EXPECT_TRUE(fs::exists(media() + "/11/old.qvr")) << "the older version is not lost";
  fs::remove_all(db->wrapped());
}

}  // namespace
}  // namespace radio
