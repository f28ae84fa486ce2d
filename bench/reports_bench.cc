// A backlog of 50,000 unacknowledged play logs drains over the session to
// a fake server that acknowledges every batch at once. Reported: the rate
// (rows per second), the database write-backs it took, and the longest gap
// between keepalive ping frames (period 1 s here) while it ran. The floor is
// the same drain without the link: read, build and acknowledge each batch
// straight against the database, in the same run.

#include <chrono>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "internal/base/file.h"
#include "serverlink/radio_sync.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/relay_net.h"
#include "serverlink/reports.h"
#include "storage/radio_db.h"
#include "storage/sql.h"
#include "storage/wrap.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
namespace fsys = std::filesystem;

constexpr int kRows = 50000;

// A sealed radio.db holding kRows unacknowledged play logs: one row stored
// the ordinary way, then copied in bulk inside the plain database.
std::string makeBacklog(const testing::TempDir& dir) {
  const std::string state = dir / "backlog";
  {
    auto opened = openRadioDB(state, testing::TestKey());
    if (!opened) std::abort();
    PlayLogRow row;
    row.PlayedAt = Time::FromUnix(1700000000);
    row.MediaID = "1234";
    row.Filename = "faixa.mp3";
    row.Source = "SCHEDULE";
    row.Outcome = "COMPLETED";
    row.Kind = "music";
    row.StoreID = 1;
    row.StoreName = "Loja 1";
    row.DurationMs = 180000;
    row.Volume = 80;
    row.FileTags = {"pop", "manhã"};
    if (!opened->db->Queues().EnqueuePlayLog(row)) std::abort();
    opened->db->Close();
  }
  const std::string plain = dir / "plain.db";
  if (!unwrapFile(state + "/radio.db", plain, testing::TestKey())) std::abort();
  {
    sql::Conn c;
    if (!c.Open(plain)) std::abort();
    std::string cols;
    sql::Stmt info(c, "SELECT name FROM pragma_table_info('playback_log') WHERE name <> 'id'");
    while (true) {
      auto more = info.Step();
      if (!more || !*more) break;
      cols += (cols.empty() ? "" : ", ") + info.Text(0);
    }
    const std::string copy = "INSERT INTO playback_log (" + cols + ") SELECT " + cols + " FROM playback_log";
    for (int n = 1; n < kRows; n *= 2) {
      if (!c.Exec(copy)) std::abort();
    }
    if (!c.Exec("DELETE FROM playback_log WHERE id > " + std::to_string(kRows))) std::abort();
  }
  if (!wrapFile(plain, state + "/radio.db", testing::TestKey())) std::abort();
  return state + "/radio.db";
}

std::shared_ptr<RadioDB> openCopy(const std::string& sealed, const std::string& dir) {
  fsys::create_directories(dir);
  fsys::copy_file(sealed, dir + "/radio.db", fsys::copy_options::overwrite_existing);
  auto opened = openRadioDB(dir, testing::TestKey());
  if (!opened) std::abort();
  return opened->db;
}

void BM_PlayLogBacklogDrain(benchmark::State& state) {
  testing::TempDir dir;
  const std::string sealed = makeBacklog(dir);
  testing::FakeServer fs;
  if (!fs.Start(nlohmann::json{
          {"replies", {{"playback_logs", {{{"type", "playback_logs_ack"}, {"logIds", "$logIds"}}}}}}})) {
    std::abort();
  }
  auto pins = decodePins({fs.Pin("relay")});
  auto net = std::make_shared<relayNet>(
      relayNetOptions{.pins = *pins, .publicDomain = "localhost", .caFile = fs.CAFile()});

  int run = 0;
  for (auto _ : state) {
    // The floor: the same batches straight against the database.
    state.PauseTiming();
    auto floorDB = openCopy(sealed, dir / ("floor" + std::to_string(run)));
    state.ResumeTiming();
    const auto f0 = steady::now();
    double listSec = 0, ackSec = 0;
    while (true) {
      const auto l0 = steady::now();
      auto rows = floorDB->Queues().ListUnackedPlayLogs(500);
      listSec += std::chrono::duration<double>(steady::now() - l0).count();
      if (rows.empty()) break;
      nlohmann::json logs = nlohmann::json::array();
      std::vector<int64_t> ids;
      for (const auto& r : rows) {
        logs.push_back(playLogPayload(r, LocalNow()));
        ids.push_back(r.ID);
      }
      benchmark::DoNotOptimize(nlohmann::json{{"logs", std::move(logs)}}.dump());
      const auto a0 = steady::now();
      if (!floorDB->Queues().AckPlayLogs(ids)) std::abort();
      ackSec += std::chrono::duration<double>(steady::now() - a0).count();
    }
    const double floorSec = std::chrono::duration<double>(steady::now() - f0).count();
    floorDB->Close();

    state.PauseTiming();
    auto db = openCopy(sealed, dir / ("link" + std::to_string(run)));
    const uint64_t wb0 = db->writeBacks();
    (void)fs.Call("/record/clear", nlohmann::json::object());
    RadioSync sync("bench-uid", nullptr, nullptr, db, nullptr, nullptr, nullptr, RadioLog(), linkOptions{.net = net});
    RadioSyncTestPeer::Tuning(sync).wsURL = fs.URL("wss");
    RadioSyncTestPeer::Tuning(sync).pingEvery = 1s;
    state.ResumeTiming();
    const auto t0 = steady::now();
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread task([&, c = ctx] { sync.Run(c); });
    // A light look, so the watching does not hold the database from the drain.
    while (!db->Queues().ListUnackedPlayLogs(1).empty()) std::this_thread::sleep_for(50ms);
    const double linkSec = std::chrono::duration<double>(steady::now() - t0).count();
    // One more period, so a ping held up by the last batches shows.
    std::this_thread::sleep_for(1500ms);
    cancel();
    task.join();
    state.PauseTiming();

    double maxGap = 0, last = -1;
    int batches = 0;
    for (auto& r : fs.Records()) {
      if (r["kind"] == "connect") last = r["mono"].get<double>();
      if (r["kind"] == "ping") {
        if (last >= 0) maxGap = std::max(maxGap, r["mono"].get<double>() - last);
        last = r["mono"].get<double>();
      }
      if (r["kind"] == "message" && r["type"] == "playback_logs") ++batches;
    }
    state.counters["rows_per_s"] = kRows / linkSec;
    state.counters["floor_rows_per_s"] = kRows / floorSec;
    state.counters["ratio_to_floor"] = floorSec / linkSec;
    state.counters["floor_list_s"] = listSec;
    state.counters["floor_ack_s"] = ackSec;
    state.counters["write_backs"] = static_cast<double>(db->writeBacks() - wb0);
    state.counters["batches"] = batches;
    state.counters["max_ping_gap_s"] = maxGap;
    db->Close();
    ++run;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlayLogBacklogDrain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace radio
