// Initialisation on a base directory whose host database holds 10k, 100k or 184k rules (with
// their sets and expansion data), beside the bare load of the same database into a model and
// beside sqlite3_exec over every row of the same tables (the floor). "steady_MB" is the
// resident size after the initialisation, "peak_MB" the peak during it (reset before each).
// The loads of 200k rules give the peak of one database load, into an empty model (a start)
// and into a model that holds records already (a sync of another host's database).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sqlite3.h>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "db/QuillomatDB.h"
#include "core/QuillomatCoreLogging.h"
#include "model/QuillomatModelImport.h"
#include "platform/ProcessMemory.h"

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

// The peak resident size starts again from the current one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void BM_SetBaseDirs(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  const std::string base = dir.base.string();
  internal::set_log_levels("warning", "warning");
  double peak = 0;
  double steady = 0;
  for (auto _ : state) {
    state.PauseTiming();
    shut_down();
    platform::release_free_heap_memory();
    reset_peak_rss();
    state.ResumeTiming();
    if (set_base_dirs(base, false, true) != 0) state.SkipWithError("initialisation failed");
    benchmark::DoNotOptimize(internal::current_snapshot());
    state.PauseTiming();
    const auto memory = platform::read_process_memory();
    peak = std::max(peak, mb(memory.peak_working_set));
    steady = std::max(steady, mb(memory.working_set));
    state.ResumeTiming();
  }
  shut_down();
  state.counters["peak_MB"] = peak;
  state.counters["steady_MB"] = steady;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetBaseDirs)->Arg(10000)->Arg(100000)->Arg(184000)->Unit(benchmark::kMillisecond);

int count_rows(void* argument, int, char**, char**) {
  ++*static_cast<std::uint64_t*>(argument);
  return 0;
}

// The floor: sqlite3_exec over every row of the tables a start loads, with a callback that only
// counts them.
void BM_SetBaseDirsFloorExecRows(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  const std::string file = (dir.host_dir / "sets.qldb").string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) state.SkipWithError("open");
    std::uint64_t rows = 0;
    sqlite3_exec(db,
                 "SELECT * FROM hosts; SELECT * FROM sets; SELECT * FROM rules; SELECT * FROM expansion_blobs; "
                 "SELECT * FROM settings;",
                 &count_rows, &rows, nullptr);
    sqlite3_close(db);
    if (rows < static_cast<std::uint64_t>(state.range(0))) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetBaseDirsFloorExecRows)->Arg(10000)->Arg(100000)->Arg(184000)->Unit(benchmark::kMillisecond);

// One load of 200k rules; range(1) 1 loads into a model that holds a record already, as a
// sync of another host's database does (the version filter then applies). "peak_MB" is the
// peak above the resident size before the load.
void BM_LoadPeakOfDatabase(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  internal::set_log_levels("warning", "warning");
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::release_free_heap_memory();
    reset_peak_rss();
    const double before = mb(platform::read_process_memory().working_set);
    database_handle db = open_database(dir.host_dir, true);
    QuillomatModel held(random_uuid(), make_string_pool());
    if (state.range(1) != 0) {
      QuillomatSet set = internal::import_make_abbreviation_set(held, "Held");
      held.sets.emplace(set.uuid, set);
    }
    state.ResumeTiming();
    auto model = load_model_update_from_database(db, held, expansion_preload_option::level_1);
    if (!model || model->rules.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("rules missing");
    benchmark::DoNotOptimize(model);
    state.PauseTiming();
    peak = std::max(peak, mb(platform::read_process_memory().peak_working_set) - before);
    model.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadPeakOfDatabase)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond);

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
