// The engine at the size of a large store: 5,000 media (60% music, 30%
// commercials of which a third carry quotas, the rest exact-time items and
// events), 5 playlists and a state warmed by a simulated week. Each
// benchmark reports its 99th percentile in microseconds as "p99_us", and the
// same measured in the thread's own CPU time as "p99_cpu_us": on a shared
// machine the wall clock also counts the time other programs held the core.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/engine.h"
#include "core/storeday_test.h"

namespace {

using namespace core;
using core::storeday::media;
using core::storeday::templ;

radio::Zone Store() { return radio::Zone::Fixed(-3 * 3600); }
Time Day(int day, int h, int m = 0, int s = 0) { return Time::Date(2024, 5, day, h, m, s, 0, Store()); }

std::string Clock(int minuteOfDay, int second = 0) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", minuteOfDay / 60, minuteOfDay % 60, second);
  return buf;
}

// `scale` multiplies every count: 1 gives 5,000 media, 4 gives 20,000.
storeday::Programme BigProgramme(int scale) {
  storeday::Programme p;
  const char* genres[] = {"pop", "rock", "mpb", "sertanejo", "jazz"};
  const char* sectors[] = {"acougue", "frios", "padaria", "hortifruti", "bebidas", "limpeza", "higiene", "pet"};
  for (int i = 0; i < 5; ++i) {
    PlaylistSchedule pl;
    pl.ID = "pl" + std::to_string(i);
    pl.Active = true;
    pl.Templates = {templ("m" + std::to_string(i), 1, "music", {genres[i]}, 20),
                    templ("s" + std::to_string(i), 2, "spot", {sectors[i]}),
                    templ("g" + std::to_string(i), 3, "spot", {})};
    p.playlists.push_back(pl);
  }
  int id = 100000;
  for (int i = 0; i < 3000 * scale; ++i) {
    p.media.push_back(media(std::to_string(id++), "music", "faixa " + std::to_string(i) + ".mp3", {genres[i % 5]},
                            150 + (i * 37) % 90));
  }
  for (int i = 0; i < 1000 * scale; ++i) {
    p.media.push_back(media(std::to_string(id++), "spot",
                            std::string("Oferta ") + sectors[i % 8] + " produto" + std::to_string(i) + ".mp3",
                            {sectors[i % 8]}, 30));
  }
  for (int i = 0; i < 500 * scale; ++i) {
    MediaSchedule m = media(std::to_string(id++), "spot", "Parceiro marca" + std::to_string(i) + ".mp3",
                            {sectors[i % 8]}, 30);
    m.RequiredPlays = 1 + i % 3;
    if (i % 2 == 0) {
      int start = 8 * 60 + (i % 10) * 30;
      m.AllowTimeStart = Clock(start);
      m.AllowTimeEnd = Clock(start + 240);
    }
    p.media.push_back(m);
  }
  for (int i = 0; i < 500 * scale; ++i) {
    int minute = 7 * 60 + (i * 7) % (15 * 60);
    if (i % 2 == 0) {
      MediaSchedule m = media(std::to_string(id++), "spot", "Hora certa " + std::to_string(i) + ".mp3", {}, 20);
      m.AllowTimeStart = m.AllowTimeEnd = Clock(minute);
      m.InterruptMusic = i % 10 == 0;
      p.media.push_back(m);
    } else {
      MediaSchedule m = media(std::to_string(id++), "event", "Aviso " + std::to_string(i) + ".mp3", {}, 30);
      m.EventStartTime = Clock(minute);
      m.InterruptMusic = i % 10 == 1;
      p.media.push_back(m);
    }
  }
  return p;
}

struct Fixture {
  storeday::Programme programme;
  ProgrammeIndex index;
  CoreState warmed;
  explicit Fixture(int scale) : programme(BigProgramme(scale)), index(programme.media) {
    // A week of store days; the pre-emption check every minute is enough to
    // fill the ledgers as the real player would.
    for (int day = 1; day <= 7; ++day) {
      storeday::Run(programme, warmed, Day(day, 7), Day(day, 22), std::chrono::seconds(60));
    }
  }
};

const Fixture& fixture(int scale = 1) {
  if (scale == 4) {
    static const Fixture large(4);
    return large;
  }
  static const Fixture f(1);
  return f;
}

double percentile(std::vector<double> us, double p) {
  std::sort(us.begin(), us.end());
  return us[static_cast<size_t>(static_cast<double>(us.size() - 1) * p)];
}

double mean(const std::vector<double>& us) {
  double sum = 0;
  for (double u : us) sum += u;
  return us.empty() ? 0 : sum / static_cast<double>(us.size());
}

double threadCPUMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Wall and CPU time of each call.
struct Timings {
  std::vector<double> wall, cpu;

  // Both clocks are read before either figure is kept: growing the lists
  // (copies, fresh pages) is no part of the call.
  template <class F>
  void time(F&& f) {
    double c0 = threadCPUMicros();
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    double c1 = threadCPUMicros();
    wall.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    cpu.push_back(c1 - c0);
  }
  void report(benchmark::State& state) {
    if (wall.empty()) return;
    state.counters["p99_us"] = percentile(wall, 0.99);
    state.counters["max_us"] = *std::max_element(wall.begin(), wall.end());
    state.counters["p99_cpu_us"] = percentile(cpu, 0.99);
    state.counters["p50_cpu_us"] = percentile(cpu, 0.5);
    state.counters["mean_cpu_us"] = mean(cpu);
  }
};

// Arg: the number of media.
void BM_Advance(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0) / 5000));
  Timings us;
  int i = 0;
  for (auto _ : state) {
    Time now = Day(8, 7).Add(std::chrono::seconds((i++ * 97) % (15 * 3600)));
    EligibilityContext ctx{now, f.programme.window, true};
    us.time([&] {
      auto r = Advance(f.programme.playlists, f.index, f.programme.cadence, f.warmed, ctx);
      benchmark::DoNotOptimize(r);
    });
  }
  us.report(state);
}
BENCHMARK(BM_Advance)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Iterations(500);

// Arg: the number of media. Every decision of one store day (07:00 to
// 22:00 of the day after the warmed week) as the player makes them: the
// state moves from call to call, the programme's index is kept.
void BM_AdvanceInStoreDay(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0) / 5000));
  Timings us;
  size_t items = 0;
  uint32_t digest = 2166136261u;
  for (auto _ : state) {
    CoreState s = f.warmed;
    auto plays = storeday::Run(f.programme, s, Day(8, 7), Day(8, 22), std::chrono::seconds(1), true,
                               [&](const std::function<void()>& advance) { us.time(advance); });
    items = plays.size();
    // What was played and the state stored at the end, so that two builds'
    // runs show whether they decided alike.
    std::string all = EncodeCoreState(s);
    for (const auto& p : plays) all += p.mediaID + "@" + radio::FormatRFC3339(p.start) + ";";
    for (unsigned char c : all) digest = (digest ^ c) * 16777619u;
  }
  state.counters["digest"] = static_cast<double>(digest);
  state.counters["items"] = static_cast<double>(items);
  us.report(state);
}
BENCHMARK(BM_AdvanceInStoreDay)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The player's copy is moved in and the returned state taken back, as the
// player does five times a second.
void BM_PreemptNow(benchmark::State& state) {
  const Fixture& f = fixture();
  // Arg 0: every cached media offered; arg 1: only the exact-time ones;
  // arg 2: the table of exact-time media that the player keeps.
  std::vector<MediaSchedule> offered = state.range(0) == 0 ? f.programme.media : ExactTimeMedia(f.programme.media);
  ExactTimeTable table(f.programme.media);
  CoreState s = f.warmed;
  Timings us;
  int i = 0;
  for (auto _ : state) {
    Time now = Day(8, 7).Add(std::chrono::milliseconds(200) * (i++ * 487));
    EligibilityContext ctx{now, f.programme.window, true};
    us.time([&] {
      Preemption p = state.range(0) == 2 ? PreemptNow(std::nullopt, table, true, std::move(s), ctx)
                                         : PreemptNow(std::nullopt, offered, true, std::move(s), ctx);
      s = std::move(p.State);
      benchmark::DoNotOptimize(p.Interrupt);
    });
  }
  us.report(state);
}
BENCHMARK(BM_PreemptNow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Every pre-emption check of one store day as the player makes them, five
// a second while an item plays, with the state moving from call to call and
// the exact-time table kept: the player's pace, where the calls above jump
// 97 s each and so each starts a new stretch of the day. The floor, timed
// beside each check, is the same timing of a call that does nothing: on a
// virtual machine reading a thread's CPU clock alone costs microseconds, and
// its tail is much of this measure's.
void BM_PreemptNowInStoreDay(benchmark::State& state) {
  const Fixture& f = fixture();
  Timings us, floor;
  us.wall.reserve(300'000), us.cpu.reserve(300'000), floor.wall.reserve(300'000), floor.cpu.reserve(300'000);
  const std::function<void()> nothing = [] {};
  size_t checks = 0;
  for (auto _ : state) {
    CoreState s = f.warmed;
    storeday::Run(f.programme, s, Day(8, 7), Day(8, 22), std::chrono::milliseconds(200), true, {},
                  [&](const std::function<void()>& preempt) {
                    us.time(preempt);
                    floor.time(nothing);
                  });
    checks = us.cpu.size();
  }
  state.counters["checks"] = static_cast<double>(checks);
  us.report(state);
  state.counters["floor_p50_cpu_us"] = percentile(floor.cpu, 0.5);
  state.counters["floor_p99_cpu_us"] = percentile(floor.cpu, 0.99);
  state.counters["floor_p99_us"] = percentile(floor.wall, 0.99);
}
BENCHMARK(BM_PreemptNowInStoreDay)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg: the number of media of the week-warmed state. The floor is timed in
// the same loop, call by call: simdjson's parse of the same document (its
// parser kept from call to call, as the quickest reader would) and a copy of
// its bytes into a string of its own, at memcpy speed: the least that
// reading and writing those bytes can cost.
void BM_EncodeDecode(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0) / 5000));
  const std::string stored = EncodeCoreState(f.warmed);
  simdjson::dom::parser parser;
  Timings us, floor;
  std::vector<double> encoding;
  size_t bytes = 0;
  for (auto _ : state) {
    us.time([&] {
      double c0 = threadCPUMicros();
      std::string doc = EncodeCoreState(f.warmed);
      encoding.push_back(threadCPUMicros() - c0);
      bytes = doc.size();
      auto back = DecodeCoreState(doc);
      benchmark::DoNotOptimize(back);
    });
    floor.time([&] {
      std::string doc(stored);
      benchmark::DoNotOptimize(doc.data());
      simdjson::dom::element root;
      if (parser.parse(doc).get(root) != simdjson::SUCCESS) state.SkipWithError("the floor's parse failed");
      benchmark::DoNotOptimize(root);
    });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  us.report(state);
  state.counters["encode_mean_cpu_us"] = mean(encoding);
  state.counters["floor_mean_cpu_us"] = mean(floor.cpu);
  state.counters["ratio"] = mean(us.cpu) / mean(floor.cpu);
}
BENCHMARK(BM_EncodeDecode)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Iterations(200);

// A whole store day, 07:00 to 22:00, checking for pre-emption every 200 ms
// over the exact-time media.
void BM_StoreDay(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    CoreState s = f.warmed;
    auto plays = storeday::Run(f.programme, s, Day(8, 7), Day(8, 22), std::chrono::milliseconds(200));
    state.counters["items"] = static_cast<double>(plays.size());
  }
}
BENCHMARK(BM_StoreDay)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
