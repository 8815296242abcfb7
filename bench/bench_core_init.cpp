// Initialisation on a base directory whose host database holds 10k or 100k rules (with their
// sets and expansion data), beside the bare load of the same database into a model.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "db/QuillomatDB.h"
#include "core/QuillomatCoreLogging.h"
#include "model/QuillomatModelImport.h"

namespace {

using namespace quillomat;

struct base_directory {
  std::filesystem::path base;
  std::filesystem::path host_dir;
};

// A base directory with one host database of rule_count rules in rule_count / 100 sets; made
// once per size.
const base_directory& base_of(std::int64_t rule_count) {
  static std::map<std::int64_t, base_directory> cache;
  if (auto found = cache.find(rule_count); found != cache.end()) return found->second;
  const interned_uuid host = random_uuid();
  const auto base = std::filesystem::temp_directory_path() / ("quillomat-bench-init-" + std::to_string(rule_count)) /
                    to_string(random_uuid());
  const auto host_dir = base / "AppData" / "hosts" / to_string(host);
  std::filesystem::create_directories(host_dir);
  QuillomatModel model(host, make_string_pool());
  const std::int64_t set_count = std::max<std::int64_t>(1, rule_count / 100);
  for (std::int64_t s = 0; s < set_count; ++s) {
    QuillomatSet set = internal::import_make_abbreviation_set(model, fmt::format("Set {}", s));
    model.sets.emplace(set.uuid, set);
    for (std::int64_t r = s; r < rule_count; r += set_count) {
      QuillomatRule rule = internal::import_make_text_rule(
          model, set, fmt::format("ab{}", r),
          fmt::format("Kind regards,\nThe expansion text of rule number {} in set {}.", r, s));
      model.rules.emplace(rule.uuid, std::move(rule));
    }
  }
  database_handle db = save_model_to_database(model, setup_database_schema(create_empty_database(host_dir)));
  if (!db) std::abort();
  return cache[rule_count] = base_directory{base, host_dir};
}

void BM_SetBaseDirs(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  const std::string base = dir.base.string();
  internal::set_log_levels("warning", "warning");
  for (auto _ : state) {
    if (set_base_dirs(base, false, true) != 0) state.SkipWithError("initialisation failed");
    benchmark::DoNotOptimize(internal::current_snapshot());
  }
  shut_down();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetBaseDirs)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BareDatabaseLoad(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  for (auto _ : state) {
    database_handle db = open_database(dir.host_dir, true);
    QuillomatModel empty(random_uuid(), make_string_pool());
    auto model = load_model_update_from_database(db, empty, expansion_preload_option::level_1);
    if (!model || model->rules.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("rules missing");
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareDatabaseLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
