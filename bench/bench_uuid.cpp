/*
 * Times two UUID functions of the library, reading one fixed 36-character text and making a random
 * UUID, while keeping each result from being optimised away.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/BoostUtilsUuid.h"

namespace {

void BM_uuid_from_str(benchmark::State& state) {
  const std::string text = "4df837fa-f05e-11f0-bc7e-479a1374da8e";
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::uuid_from_str(text));
}
BENCHMARK(BM_uuid_from_str);

void BM_random_uuid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::random_uuid());
}
BENCHMARK(BM_random_uuid);

}  // namespace
