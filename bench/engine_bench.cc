// The engine at the size of a large store: 5,000 media (60% music, 30%
// commercials of which a third carry quotas, the rest exact-time items and
// events), 5 playlists and a state warmed by a simulated week. Each
// benchmark reports its 99th percentile in microseconds as "p99_us".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

storeday::Programme BigProgramme() {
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
  for (int i = 0; i < 3000; ++i) {
    p.media.push_back(media(std::to_string(id++), "music", "faixa " + std::to_string(i) + ".mp3", {genres[i % 5]},
                            150 + (i * 37) % 90));
  }
  for (int i = 0; i < 1000; ++i) {
    p.media.push_back(media(std::to_string(id++), "spot",
                            std::string("Oferta ") + sectors[i % 8] + " produto" + std::to_string(i) + ".mp3",
                            {sectors[i % 8]}, 30));
  }
  for (int i = 0; i < 500; ++i) {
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
  for (int i = 0; i < 500; ++i) {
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
  storeday::Programme programme = BigProgramme();
  CoreState warmed;
  Fixture() {
    // A week of store days; the pre-emption check every minute is enough to
    // fill the ledgers as the real player would.
    for (int day = 1; day <= 7; ++day) {
      storeday::Run(programme, warmed, Day(day, 7), Day(day, 22), std::chrono::seconds(60));
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void reportP99(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us[static_cast<size_t>(static_cast<double>(us.size() - 1) * 0.99)];
  state.counters["max_us"] = us.back();
}

template <class F>
double timed(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Advance(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    Time now = Day(8, 7).Add(std::chrono::seconds((i++ * 97) % (15 * 3600)));
    EligibilityContext ctx{now, f.programme.window, true};
    us.push_back(timed([&] {
      auto r = Advance(f.programme.playlists, f.programme.media, f.programme.cadence, f.warmed, ctx, f.programme.media);
      benchmark::DoNotOptimize(r);
    }));
  }
  reportP99(state, us);
}
BENCHMARK(BM_Advance)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The player's copy is moved in and the returned state taken back, as the
// player does five times a second.
void BM_PreemptNow(benchmark::State& state) {
  const Fixture& f = fixture();
  // Arg 0: every cached media offered; arg 1: only the exact-time ones.
  std::vector<MediaSchedule> offered = state.range(0) == 0 ? f.programme.media : ExactTimeMedia(f.programme.media);
  CoreState s = f.warmed;
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    Time now = Day(8, 7).Add(std::chrono::milliseconds(200) * (i++ * 487));
    EligibilityContext ctx{now, f.programme.window, true};
    us.push_back(timed([&] {
      Preemption p = PreemptNow(std::nullopt, offered, true, std::move(s), ctx);
      s = std::move(p.State);
      benchmark::DoNotOptimize(p.Interrupt);
    }));
  }
  reportP99(state, us);
}
BENCHMARK(BM_PreemptNow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_EncodeDecode(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<double> us;
  size_t bytes = 0;
  for (auto _ : state) {
    us.push_back(timed([&] {
      std::string doc = EncodeCoreState(f.warmed);
      bytes = doc.size();
      auto back = DecodeCoreState(doc);
      benchmark::DoNotOptimize(back);
    }));
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  reportP99(state, us);
}
BENCHMARK(BM_EncodeDecode)->Unit(benchmark::kMicrosecond)->Iterations(200);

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
