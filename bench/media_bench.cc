// The server link's two heavy paths against floors measured in the same run:
// - a 64 MiB media download over loopback HTTPS into the catalog, against
//   the slower of curl fetching the same URL to /dev/null and MD5 alone
//   (`openssl speed md5`), with the peak memory it adds;
// - a 10,000-entry files push whose 2,000 cacheable files are all cached,
//   with the database write-backs it costs.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "playback/programhub.h"
#include "serverlink/fetch_media.h"
#include "serverlink/radio_sync.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/relay_net.h"
#include "storage/catalog.h"
#include "storage/radio_db.h"
#include "internal/base/file.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

constexpr size_t kBody = 64u << 20;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Bytes per second of `openssl speed md5` on 16 KiB blocks.
double opensslMD5Rate() {
  std::string out = run("openssl speed -seconds 1 -bytes 16384 md5 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(md5\s+([0-9.]+)k)"))) return 0;
  return std::stod(m[1]) * 1000.0;
}

double curlRate(const std::string& caFile, const std::string& url) {
  auto t0 = std::chrono::steady_clock::now();
  run("curl -s -o /dev/null --cacert '" + caFile + "' '" + url + "'");
  return static_cast<double>(kBody) / seconds(t0, std::chrono::steady_clock::now());
}

long maxRSSKiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_Download64MiB(benchmark::State& state) {
  testing::FakeServer fake;
  if (!fake.Start()) return state.SkipWithError("fake server did not start");
  auto added = fake.AddFile({{"path", "/media/3.mp3"}, {"size", kBody}, {"seed", 3}});
  if (!added) return state.SkipWithError("file host");
  testing::TempDir dir;
  auto db = openRadioDB(dir / "state", testing::TestKey());
  if (!db) return state.SkipWithError("database");
  auto catalog = NewCatalog(dir / "media", testing::TestKey(), db->db);
  auto net = std::make_shared<relayNet>(relayNetOptions{.publicDomain = "localhost", .caFile = fake.CAFile()});
  httpClient client = net->client(kMediaFetchTimeout);
  const std::string url = fake.FileURL("files", "/media/3.mp3");
  ServerMediaFile f{.Kind = "music", .ID = 3, .Filename = "3.mp3", .URL = url,
                    .Checksum = (*added)["md5"].get<std::string>()};

  double ours = 0, curl = 0, md5 = 0;
  long rssGrowth = 0;
  int runs = 0;
  for (auto _ : state) {
    curl += curlRate(fake.CAFile(), url);
    md5 += opensslMD5Rate();
    long before = maxRSSKiB();
    auto t0 = std::chrono::steady_clock::now();
    auto r = downloadAndPublish(Context::Background(), *catalog, client, nullptr, f);
    auto t1 = std::chrono::steady_clock::now();
    if (!r) return state.SkipWithError(r.error().Text().c_str());
    rssGrowth = std::max(rssGrowth, maxRSSKiB() - before);
    ours += static_cast<double>(kBody) / seconds(t0, t1);
    ++runs;
    state.PauseTiming();
    ::unlink(catalog->pathFor(3, f.Checksum)->c_str());
    catalog->Reload();
    state.ResumeTiming();
  }
  ours /= runs;
  curl /= runs;
  md5 /= runs;
  const double floor = std::min(curl, md5);
  state.counters["ours_MBps"] = ours / 1e6;
  state.counters["curl_MBps"] = curl / 1e6;
  state.counters["md5_MBps"] = md5 / 1e6;
  state.counters["floor_MBps"] = floor / 1e6;
  state.counters["ratio"] = ours / floor;  // target >= 0.7
  state.counters["rss_growth_MiB"] = static_cast<double>(rssGrowth) / 1024.0;  // target < 16
}
BENCHMARK(BM_Download64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace radio

namespace radio {
namespace {

// The radio's 10,000-entry media list: 2,000 cacheable files, all already
// in the catalog and indexed, and 8,000 of kinds the radio does not cache.
struct PushRig {
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db;
  std::shared_ptr<Catalog> catalog;
  std::shared_ptr<ProgramHub> hub = NewProgramHub();
  std::unique_ptr<RadioSync> rs;
  nlohmann::json items = nlohmann::json::array();

  PushRig() {
    auto opened = openRadioDB(dir / "state", testing::TestKey());
    if (!opened) std::abort();
    db = opened->db;
    db->SetDeviceUID("BENCH01");
    const std::string body = "x";
    const std::string md5 = "9dd4e461268c8034f5c8564e155c67a6";
    for (int id = 1; id <= 10000; ++id) {
      const bool cached = id <= 2000;
      items.push_back({{"id", id},
                       {"kind", cached ? "music" : "jingle"},
                       {"filename", fmt::format("file-{}.mp3", id)},
                       {"url", fmt::format("https://files.example/media/{}.mp3", id)},
                       {"checksum", md5},
                       {"tags", {"pop", "manha"}},
                       {"durationSec", 180}});
      if (cached) {
        const std::string folder = fmt::format("{}/media/{}", dir.Path(), id);
        const std::string path = fmt::format("{}/{}.qvr", folder, md5);
        (void)MakeDirs(folder);
        BytesReader in(body);
        if (!writeContainer(path, in, testing::TestKey(), md5, identityFromFile(id, md5, "", ""), kMediaContainerLimit)) {
          std::abort();
        }
      }
    }
    catalog = NewCatalog(dir / "media", testing::TestKey(), db);
    rs = std::make_unique<RadioSync>("BENCH01", catalog, hub, db, nullptr, nullptr, nullptr, RadioLog{});
  }

  std::string message(int n) {
    return nlohmann::json({{"type", "data"}, {"endpoint", "files"}, {"hash", fmt::format("h{}", n)},
                           {"data", {{"items", items}}}})
        .dump();
  }
};

void BM_FilesPush10k(benchmark::State& state) {
  PushRig r;
  auto ctx = Context::Background();
  // The first push indexes the 2,000 cached files.
  if (!r.rs->handle(ctx, nullptr, r.message(0))) return state.SkipWithError("push failed");
  RadioSyncTestPeer::WaitDownloads(*r.rs);
  const uint64_t before = r.db->writeBacks();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string msg = r.message(++n);  // a new hash: the snapshot is written each time
    state.ResumeTiming();
    if (!r.rs->handle(ctx, nullptr, msg)) return state.SkipWithError("push failed");
    state.PauseTiming();
    RadioSyncTestPeer::WaitDownloads(*r.rs);
    state.ResumeTiming();
  }
  state.counters["write_backs_per_push"] = static_cast<double>(r.db->writeBacks() - before) / n;  // target 1
  state.counters["catalog"] = r.catalog->Count();
}
BENCHMARK(BM_FilesPush10k)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();  // target < 200 ms

}  // namespace
}  // namespace radio
