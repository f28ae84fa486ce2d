#include "serverlink/media_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/base/threads.h"
#include "storage/digest.h"
#include "storage/radio_db_test_util.h"
#include "testing/test_key.h"

namespace radio {
namespace {

std::string body(int64_t id) { return "media body " + std::to_string(id) + std::string(1000, 'x'); }

ServerMediaFile file(int64_t id, std::string kind = "music", bool withChecksum = true) {
  ServerMediaFile f;
  f.ID = id;
  f.Kind = std::move(kind);
  f.Filename = std::to_string(id) + ".mp3";
  f.URL = "https://files.test/" + f.Filename;
  if (withChecksum) f.Checksum = md5Hex(body(id));
  return f;
}

mediaList listOf(std::vector<ServerMediaFile> v) {
  return std::make_shared<const std::vector<ServerMediaFile>>(std::move(v));
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A catalog, its database and a trace, with a fetch that publishes a known
// body per id (or fails for the ids told to).
struct Rig {
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db = dbtest::MustOpen(dir / "state");
  std::unique_ptr<Catalog> catalog = NewCatalog(dir / "media", testing::TestKey(), db);
  RadioLog trace = *NewRadioLog(dir.Path(), "AB12-CD34");

  std::mutex mu;
  std::vector<int64_t> fetched;
  std::set<int64_t> failing;
  int heartbeats = 0;
  // Called on the worker before each fetch: outlives the downloader.
  std::function<void(int64_t)> gate;

  std::unique_ptr<mediaDownloader> dl = std::make_unique<mediaDownloader>(mediaDownloader::wiring{
      .catalog = catalog.get(),
      .db = db,
      .trace = trace,
      .fetch = [this](const Context&, const ServerMediaFile& f, const std::function<void(int64_t)>& progress) {
        return fetchOne(f, progress);
      },
      .afterRun = [this] {
        std::lock_guard lock(mu);
        ++heartbeats;
      }});

  Result<> fetchOne(const ServerMediaFile& f, const std::function<void(int64_t)>& progress) {
    if (gate) gate(f.ID);
    {
      std::lock_guard lock(mu);
      fetched.push_back(f.ID);
      if (failing.count(f.ID)) return Fail("http 500 Internal Server Error");
    }
    std::string b = body(f.ID);
    progress(static_cast<int64_t>(b.size()));
    BytesReader in(b);
    return catalog->Publish(f.ID, f.Kind, f.Filename, f.Checksum, identityFromFile(f.ID, f.Checksum, f.Filename, f.URL),
                            in, normalizeChecksum(f.Checksum));
  }

  std::string traceText() { return readAll(trace.Dir() + "/session.jsonl"); }
};

TEST(MediaDownloader, FetchesEachCacheableFileOnceAndReports) {
  Rig r;
  auto list = {file(1), file(2, " MUSIC "), file(3, "jingle"), file(2, " MUSIC "), file(0), file(4, ""),
               [] { auto f = file(5); f.URL.clear(); return f; }()};
  r.dl->runOnce(Context::Background(), list);

  EXPECT_EQ(r.fetched, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_TRUE(r.catalog->Has(2, md5Hex(body(2))));
  EXPECT_FALSE(r.catalog->Has(3, md5Hex(body(3))));
  dlSnap s = r.dl->CacheSnap();
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.Total, 4);  // the duplicate counts twice but is fetched once
  EXPECT_EQ(s.Done, 3);
  EXPECT_EQ(s.Bytes, 3 * static_cast<int64_t>(body(1).size()));
  EXPECT_EQ(r.heartbeats, 1);
  EXPECT_NE(r.traceText().find(R"("alreadyCached":0,"catalog":3,"downloaded":3,"event":"cache.done","failed":0)"),
            std::string::npos)
      << r.traceText();

  // The same list again fetches nothing, is never active, still forces the
  // heartbeat and logs no application event.
  r.fetched.clear();
  size_t events = r.db->Queues().ListAppEvents().size();
  r.dl->runOnce(Context::Background(), list);
  EXPECT_TRUE(r.fetched.empty());
  EXPECT_EQ(r.heartbeats, 2);
  EXPECT_FALSE(r.dl->CacheSnap().Active);
  EXPECT_EQ(r.dl->CacheSnap().Total, 0);
  EXPECT_EQ(r.db->Queues().ListAppEvents().size(), events);
  EXPECT_NE(r.traceText().find(R"("alreadyCached":4,"catalog":3,"downloaded":0)"), std::string::npos);
}

TEST(MediaDownloader, FailedFileIsCountedAndFetchedByTheNextRun) {
  Rig r;
  r.failing = {2};
  std::vector<ServerMediaFile> list = {file(1), file(2), file(3)};
  r.dl->runOnce(Context::Background(), list);
  EXPECT_EQ(r.fetched, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(r.dl->lastCacheFail(), 1);
  EXPECT_EQ(r.dl->CacheSnap().Fail, 1);
  bool sawFail = false;
  for (const AppEventRow& e : r.db->Queues().ListAppEvents()) {
    if (e.Event == "download.fail") {
      sawFail = true;
      EXPECT_EQ(e.FileID, 2);
      EXPECT_EQ(e.Message, "http 500 Internal Server Error");
      EXPECT_EQ(e.Details, R"({"kind":"music"})");
    }
  }
  EXPECT_TRUE(sawFail);
  EXPECT_NE(r.traceText().find(R"("error":"http 500 Internal Server Error","event":"cache.fail","filename":"2.mp3","id":2)"),
            std::string::npos);

  r.failing.clear();
  r.fetched.clear();
  r.dl->runOnce(Context::Background(), list);
  EXPECT_EQ(r.fetched, (std::vector<int64_t>{2}));
  EXPECT_EQ(r.dl->lastCacheFail(), 0);
}

TEST(MediaDownloader, CancelledContextStopsBeforeTheNextFile) {
  Rig r;
  auto [ctx, cancel] = WithCancel(Context::Background());
  r.gate = [&](int64_t id) {
    if (id == 1) cancel();
  };
  r.dl->runOnce(ctx, {file(1), file(2)});
  EXPECT_EQ(r.fetched, (std::vector<int64_t>{1}));
  EXPECT_EQ(r.heartbeats, 1);  // the closing steps still run
}

TEST(MediaDownloader, ListsArrivingDuringARunWaitInOneSlotWhereTheNewestWins) {
  Rig r;
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  r.gate = [&](int64_t id) {
    if (id != 1) return;
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  auto ctx = Context::Background();
  r.dl->downloadAll(ctx, listOf({file(1)}));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
  }
  // A slow run while pushes keep coming: only the last list is run next.
  for (int64_t id = 10; id < 15; ++id) r.dl->downloadAll(ctx, listOf({file(id)}));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  r.dl->Wait();
  EXPECT_EQ(r.fetched, (std::vector<int64_t>{1, 14}));
  EXPECT_EQ(r.heartbeats, 2);

  // The worker starts again for a later list.
  r.dl->downloadAll(ctx, listOf({file(20)}));
  r.dl->Wait();
  EXPECT_EQ(r.fetched.back(), 20);
}

TEST(MediaDownloader, AListThatFindsNoThreadIsLeftForTheNext) {
  Rig r;
  auto ctx = Context::Background();
  FailThreadStartsForTest(1);
  r.dl->downloadAll(ctx, listOf({file(1)}));
  FailThreadStartsForTest(0);
  r.dl->Wait();
  EXPECT_TRUE(r.fetched.empty());

  r.dl->downloadAll(ctx, listOf({file(1)}));
  r.dl->Wait();
  EXPECT_EQ(r.fetched, (std::vector<int64_t>{1}));
}

TEST(MediaDownloader, IndexingAListOfCachedFilesWritesTheDatabaseBackOnce) {
  Rig r;
  std::vector<ServerMediaFile> list;
  for (int64_t id = 1; id <= 40; ++id) list.push_back(file(id));
  list.push_back(file(41, "jingle", false));  // not cached: no row
  r.dl->runOnce(Context::Background(), list);
  // Rows as a migration or an older version left them: wrong MD5 text.
  for (int64_t id = 1; id <= 40; ++id) {
    auto row = *r.db->Caches().GetMedia(id);
    row.MD5.clear();
    ASSERT_TRUE(r.db->Caches().UpsertMedia(row));
  }

  uint64_t before = r.db->writeBacks();
  r.dl->indexCachedFiles(list);
  EXPECT_EQ(r.db->writeBacks(), before + 1);
  EXPECT_EQ(r.db->Caches().GetMedia(7)->MD5, md5Hex(body(7)));
  EXPECT_EQ(r.db->Caches().GetMedia(7)->Integrity, "valid");
  EXPECT_FALSE(r.db->Caches().GetMedia(41));
  EXPECT_EQ(r.catalog->Count(), 40);

  // The list is re-sent every few minutes: unchanged, it writes nothing.
  r.dl->indexCachedFiles(list);
  EXPECT_EQ(r.db->writeBacks(), before + 1);
}

TEST(MediaDownloader, AFileRemovedFromDiskIsIndexedNoMoreAndFetchedAgain) {
  Rig r;
  std::vector<ServerMediaFile> list = {file(1), file(2), file(3)};
  r.dl->runOnce(Context::Background(), list);
  r.dl->indexCachedFiles(list);
  ASSERT_EQ(r.fetched.size(), 3u);

  // Behind the catalog's back: the file goes, and so does its row (as an
  // older version or a repaired database may leave it).
  ASSERT_EQ(::unlink(r.catalog->pathFor(2, file(2).Checksum)->c_str()), 0);
  ASSERT_TRUE(r.db->Caches().DeleteMedia(2));
  r.dl->indexCachedFiles(list);
  EXPECT_FALSE(r.db->Caches().GetMedia(2)) << "no row for a file that is not on disk";

  r.fetched.clear();
  r.dl->runOnce(Context::Background(), list);
  EXPECT_EQ(r.fetched, (std::vector<int64_t>{2}));
  EXPECT_TRUE(r.catalog->Has(2, file(2).Checksum));

  // A run sees the disk as it is when it starts, indexed or not.
  ASSERT_EQ(::unlink(r.catalog->pathFor(3, file(3).Checksum)->c_str()), 0);
  r.fetched.clear();
  r.dl->runOnce(Context::Background(), list);
  EXPECT_EQ(r.fetched, (std::vector<int64_t>{3}));
}

TEST(MediaDownloader, ChecksumsAreKeptAsSentAndCheckedNormalised) {
  Rig r;
  auto upper = file(1);
  for (char& c : upper.Checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.Checksum += "\n";
  auto sha = file(2, "music", false);
  sha.Checksum = std::string(40, 'a');
  r.dl->runOnce(Context::Background(), {upper, sha});
  EXPECT_EQ(r.dl->lastCacheFail(), 0);
  EXPECT_TRUE(r.catalog->Has(1, upper.Checksum));
  EXPECT_TRUE(r.catalog->Has(2, sha.Checksum));

  r.dl->indexCachedFiles({upper, sha});
  EXPECT_EQ(r.db->Caches().GetMedia(1)->Checksum, upper.Checksum);
  EXPECT_EQ(r.db->Caches().GetMedia(1)->MD5, md5Hex(body(1)));
  EXPECT_EQ(r.db->Caches().GetMedia(2)->MD5, "");
}

TEST(MediaDownloader, InventoryKeepsItsCountsUntilTheListOrTheCatalogChanges) {
  Rig r;
  auto list = listOf({file(1), file(2), file(3), file(4, "jingle")});
  r.dl->runOnce(Context::Background(), {file(1), file(2)});
  dlSnap inv = r.dl->Inventory(list);
  EXPECT_EQ(inv.Done, 2);
  EXPECT_EQ(inv.Total, 3);
  EXPECT_EQ(inv.Remain, 1);
  EXPECT_TRUE(inv.Active);
  EXPECT_EQ(inv.RadioDone, 2);
  EXPECT_EQ(inv.RadioTotal, 3);

  // Frequent reads do not look at the disk: a container removed behind the
  // catalog's back still counts until the catalog is rebuilt.
  ASSERT_EQ(::unlink(r.catalog->pathFor(2, file(2).Checksum)->c_str()), 0);
  EXPECT_EQ(r.dl->Inventory(list).Done, 2);
  r.catalog->Reload();
  EXPECT_EQ(r.dl->Inventory(list).Done, 1);

  // A publish and a new list are both seen at once.
  r.dl->runOnce(Context::Background(), {file(3)});
  EXPECT_EQ(r.dl->Inventory(list).Done, 2);
  auto other = listOf({file(3)});
  inv = r.dl->Inventory(other);
  EXPECT_EQ(inv.Done, 1);
  EXPECT_EQ(inv.Total, 1);
  EXPECT_FALSE(inv.Active);
  EXPECT_EQ(r.dl->Inventory(nullptr).Total, 0);
}

}  // namespace
}  // namespace radio
