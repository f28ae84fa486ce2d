// Engine costs on a large programme. The player asks for pre-emption every
// 200 ms and stores the state after every engine call, so these must stay
// far below that tick (targets in the report and beside each benchmark).

#include <benchmark/benchmark.h>

#include <string>

#include "core/document.h"
#include "core/eligibility.h"
#include "core/exacttime.h"
#include "core/pool.h"
#include "core/quota.h"
#include "core/template.h"

namespace {

using namespace core;

radio::Zone Store() { return radio::LoadZone("America/Sao_Paulo").value(); }
Time Noon() { return Time::Date(2024, 5, 1, 12, 0, 30, 0, Store()); }
EligibilityContext Ctx() { return EligibilityContext{Noon(), DefaultCommercialWindow(), true}; }

std::string Clock(int minutes) {
  char b[16];
  snprintf(b, sizeof b, "%02d:%02d:00", (minutes / 60) % 24, minutes % 60);
  return b;
}

// n media: a third music with tags, a third quota spots, a third exact-time
// spots and events spread over the day.
std::vector<MediaSchedule> Programme(int n) {
  std::vector<MediaSchedule> out;
  for (int i = 0; i < n; ++i) {
    MediaSchedule m;
    m.ID = std::to_string(1000 + i);
    switch (i % 3) {
      case 0:
        m.Kind = "music";
        m.Tags = {i % 2 ? "rock" : "pop", "bank" + std::to_string(i % 4)};
        break;
      case 1:
        m.Kind = "spot";
        m.RequiredPlays = 1 + i % 6;
        m.AllowTimeStart = Clock(480 + i % 60);
        m.AllowTimeEnd = Clock(1080 + i % 60);
        break;
      default:
        m.Kind = i % 2 ? "spot" : "event";
        m.InterruptMusic = i % 5 == 0;
        m.AllowTimeStart = m.AllowTimeEnd = m.EventStartTime = Clock(i % 1440);
        break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Target: under 10 ms for 2,000 media (5 % of the 200 ms pre-emption tick).
void BM_DueOccurrences(benchmark::State& state) {
  auto media = Programme(static_cast<int>(state.range(0)));
  ExecutionLedger ledger;
  auto ctx = Ctx();
  for (auto _ : state) benchmark::DoNotOptimize(DueOccurrences(media, ledger, ctx));
}
BENCHMARK(BM_DueOccurrences)->Arg(2000)->Unit(benchmark::kMillisecond);

// Target: under 50 ms for the statuses of 2,000 media over a week's ledger
// (once per decision, that is once per item).
void BM_QuotaStatuses(benchmark::State& state) {
  auto media = Programme(static_cast<int>(state.range(0)));
  QuotaLedger ledger;
  for (int d = 0; d < 7; ++d) {
    for (const auto& m : media) {
      if (m.RequiredPlays > 0) ledger.Records.push_back(QuotaRecord{Time::Date(2024, 4, 25 + d, 0, 0, 0, 0, Store()), m.ID, 1, Noon()});
    }
  }
  auto ctx = Ctx();
  for (auto _ : state) {
    QuotaLedger l = ledger;
    for (const auto& m : media) benchmark::DoNotOptimize(l.Status(m, ctx));
  }
}
BENCHMARK(BM_QuotaStatuses)->Arg(2000)->Unit(benchmark::kMillisecond);

// Target: under 50 ms for 2,000 media and 20 templates in four banks.
void BM_SelectMusicTemplate(benchmark::State& state) {
  auto media = Programme(static_cast<int>(state.range(0)));
  PlaylistSchedule p{"p", true, {}, {}};
  for (int i = 0; i < 20; ++i) {
    TemplateSchedule t;
    t.ID = "t" + std::to_string(i);
    t.Kind = i % 5 == 4 ? "spot" : "music";
    t.Tags = {"bank" + std::to_string(i % 4)};
    t.Percentual = 10 * (i % 4);
    p.Templates.push_back(t);
  }
  BankPacer pacer;
  std::optional<TemplateIdentity> next;
  auto ctx = Ctx();
  for (auto _ : state) {
    auto m = SelectMusicTemplate({p}, media, next, ctx, {"bank1"}, pacer);
    if (m) {
      next = m->NextTemplateIdentity;
      if (!m->BankShares.empty()) pacer = pacer.Commit(m->BankShares, BankKey(m->Template.Tags));
    }
  }
}
BENCHMARK(BM_SelectMusicTemplate)->Arg(2000)->Unit(benchmark::kMillisecond);

// Target: under 5 ms for a pool of 5,000 tracks half burned.
void BM_BurnDecide(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < state.range(0); ++i) ids.push_back(std::to_string(i));
  RotationPoolKey key = TemplatePoolKey("music", {"rock"});
  BurnRotationSnapshot snap;
  PoolRotationRecord rec{key, {}, "", {}};
  for (size_t i = 0; i < ids.size() / 2; ++i) rec.BurnedIDs.push_back(ids[i]);
  snap.Records.push_back(rec);
  for (auto _ : state) benchmark::DoNotOptimize(BurnDecide(snap, key, ids, {}));
}
BENCHMARK(BM_BurnDecide)->Arg(5000)->Unit(benchmark::kMillisecond);

// The state is stored after every engine call, pre-emption checks included.
// Target: under 10 ms to write and read back a busy week's state (300 quota
// records and consumed occurrences each, 2,000 burned tracks); under 50 ms
// for 2,000 of each and 5,000 burned tracks.
void BM_DocumentRoundTrip(benchmark::State& state) {
  CoreState s;
  for (int i = 0; i < state.range(0); ++i) {
    s.Quota.Records.push_back(QuotaRecord{Noon(), std::to_string(i), 2, Noon()});
    s.Playback.ExactLedger.Consumed.push_back(
        ConsumedOccurrence{{"scheduled|EXACT_SPOT|2024-05-01T10:00:00-03:00|" + std::to_string(i)}, std::to_string(i), Noon(),
                           PlaybackOutcome::Completed});
  }
  PoolRotationRecord rec{TemplatePoolKey("music", {}), {}, "1", {}};
  for (int i = 0; i < state.range(1); ++i) rec.BurnedIDs.push_back(std::to_string(i));
  s.Playback.Burn.Records.push_back(rec);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeCoreState(EncodeCoreState(s)));
}
BENCHMARK(BM_DocumentRoundTrip)->Args({300, 2000})->Args({2000, 5000})->Unit(benchmark::kMillisecond);

}  // namespace
