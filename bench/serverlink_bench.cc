// Forced reconnects of the session against the fake server on loopback:
// every reconnect dials, registers over TLS and is then reset by the server.
// What must stay flat over 500 of them: threads, open descriptors and
// resident memory. The figures at the start and the end are reported as
// counters; the floor is the process before the first session.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "serverlink/radio_sync.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/relay_net.h"
#include "testing/fake_server.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

long statusField(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

long openFDs() {
  long n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n - 2;  // "." and ".."
}

struct figures {
  long threads, fds, rssKiB;
};
figures now() { return {statusField("Threads:"), openFDs(), statusField("VmRSS:")}; }

void BM_ForcedReconnects(benchmark::State& state) {
  testing::FakeServer fs;
  if (!fs.Start()) std::abort();
  auto pins = decodePins({fs.Pin("relay")});
  auto net = std::make_shared<relayNet>(relayNetOptions{.pins = *pins, .publicDomain = "localhost", .caFile = fs.CAFile()});
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    RadioSync sync("bench-uid", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RadioLog(),
                   linkOptions{.net = net});
    RadioSyncTestPeer::Tuning(sync).wsURL = fs.URL("wss");
    RadioSyncTestPeer::Tuning(sync).backoff = [](int) { return Duration(1ms); };
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread run([&, c = ctx] { sync.Run(c); });

    auto waitOpened = [&](int64_t k) {
      while (RadioSyncTestPeer::Stats(sync).snapshot().opened < k || !RadioSyncTestPeer::Registered(sync)) {
        std::this_thread::sleep_for(1ms);
      }
    };
    waitOpened(1);
    // Warm-up: the first reconnect builds the pools that later ones reuse.
    (void)fs.Fault({{"name", "reset"}});
    waitOpened(2);
    figures start = now();
    for (int i = 0; i < n; ++i) {
      (void)fs.Fault({{"name", "reset"}});
      waitOpened(3 + i);
    }
    figures end = now();
    cancel();
    run.join();
    fs.ClearRecords();
    state.counters["threads_start"] = static_cast<double>(start.threads);
    state.counters["threads_end"] = static_cast<double>(end.threads);
    state.counters["fds_start"] = static_cast<double>(start.fds);
    state.counters["fds_end"] = static_cast<double>(end.fds);
    state.counters["rss_kib_start"] = static_cast<double>(start.rssKiB);
    state.counters["rss_kib_end"] = static_cast<double>(end.rssKiB);
    state.counters["rss_ratio"] = static_cast<double>(end.rssKiB) / static_cast<double>(start.rssKiB);
  }
}
BENCHMARK(BM_ForcedReconnects)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace radio
