#include <benchmark/benchmark.h>

#include "internal/base/time.h"

namespace {

void BM_FormatRFC3339(benchmark::State& state) {
  auto zone = radio::LoadZone("America/Sao_Paulo").value();
  auto t = radio::Time::Date(2024, 3, 10, 14, 5, 7, 123'450'000, zone);
  for (auto _ : state) benchmark::DoNotOptimize(radio::FormatRFC3339(t));
}
BENCHMARK(BM_FormatRFC3339);

void BM_ParseRFC3339(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(radio::ParseRFC3339("2024-03-10T14:05:07.12345-03:00"));
}
BENCHMARK(BM_ParseRFC3339);

}  // namespace
