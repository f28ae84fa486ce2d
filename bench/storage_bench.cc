// Write-back cost of the database: one small write (which checkpoints and
// seals the whole file) at several database sizes, against the physical
// floor of encrypting the same number of bytes, writing them to a sibling,
// flushing it and renaming it over the target.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include "internal/base/file.h"
#include "storage/radio_db.h"
#include "storage/wrap.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

std::string randomBytes(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

// A database grown to about `bytes` with one large snapshot row.
struct SizedDB {
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db;
  size_t fileSize = 0;
  explicit SizedDB(size_t bytes) {
    auto opened = openRadioDB(dir.Path(), testing::TestKey());
    if (!opened) std::abort();
    db = opened->db;
    if (!db->Server().PutSnapshot("files", "", randomBytes(bytes), "BENCH01")) std::abort();
    std::string sealedPath = dir.Path();
    sealedPath.append("/radio.db");
    auto sealed = ReadFile(sealedPath);
    if (!sealed) std::abort();
    fileSize = sealed->size() - kWrapOverhead;
  }
  ~SizedDB() { db->Close(); }
};

void BM_SmallWrite(benchmark::State& state) {
  SizedDB s(static_cast<size_t>(state.range(0)));
  int64_t i = 0;
  for (auto _ : state) {
    if (!s.db->Server().SaveLastContact(++i)) state.SkipWithError("write failed");
  }
  state.counters["db_bytes"] = static_cast<double>(s.fileSize);
}

// Encrypt the same number of bytes, write them to a sibling, flush it and
// rename it over the target; with `folderFlush` also flush the folder, which
// a rename needs to survive a power cut.
void floorLoop(benchmark::State& state, bool folderFlush) {
  SizedDB s(static_cast<size_t>(state.range(0)));
  std::string plain = randomBytes(s.fileSize);
  std::string target = s.dir.Path();
  target.append("/floor");
  std::string path = target + ".partial";
  Key key = testing::TestKey();
  for (auto _ : state) {
    auto blob = wrapBytes(plain, key);
    if (!blob) state.SkipWithError("wrap failed");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    size_t off = 0;
    while (off < blob->size()) {
      ssize_t n = ::write(fd, blob->data() + off, blob->size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(path.c_str(), target.c_str());
    if (folderFlush) (void)SyncDir(s.dir.Path());
  }
  state.counters["db_bytes"] = static_cast<double>(s.fileSize);
}

void BM_Floor(benchmark::State& state) { floorLoop(state, false); }
void BM_FloorWithFolderFlush(benchmark::State& state) { floorLoop(state, true); }

// The batch a server acknowledgement brings: 500 rows, one write-back.
void BM_AckBatch(benchmark::State& state) {
  SizedDB s(100 << 10);
  for (auto _ : state) {
    state.PauseTiming();
    PlayLogRow row;
    row.PlayedAt = LocalNow();
    row.MediaID = std::string("1");
    std::vector<int64_t> ids;
    for (int i = 0; i < 500; ++i) (void)s.db->Queues().EnqueuePlayLog(row);
    for (const auto& r : s.db->Queues().ListUnackedPlayLogs()) ids.push_back(r.ID);
    state.ResumeTiming();
    if (!s.db->Queues().AckPlayLogs(ids)) state.SkipWithError("ack failed");
  }
}

BENCHMARK(BM_SmallWrite)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithFolderFlush)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AckBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace radio
