// A sync with nothing changed, on a base directory whose host database holds 10k or 100k rules
// and a personal synced directory where another host's database holds the same rules, beside
// the bare file-time reads of the same database files. Then a sync that loads 100 rules the
// other host changed and writes them locally and to this host's personal database, beside the
// same storage calls and the rebuild of the matching tables alone.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <fstream>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreLogging.h"
#include "core/QuillomatCoreSync.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "db/QuillomatDB.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelImport.h"
#include "platform/ProcessMemory.h"

namespace {

using namespace quillomat;

struct sync_base {
  std::filesystem::path base;
  std::filesystem::path synced;
  std::filesystem::path other_dir;
  // The other host's model: its pool holds the texts of the rules below.
  std::shared_ptr<QuillomatModel> other_model;
  std::vector<QuillomatRule> other_rules;
  // Where the next batch of changed rules starts.
  std::size_t next = 0;
};

QuillomatModel make_rules(const interned_uuid& host, std::int64_t rule_count) {
  QuillomatModel model(host, make_string_pool());
  const std::int64_t set_count = std::max<std::int64_t>(1, rule_count / 100);
  for (std::int64_t s = 0; s < set_count; ++s) {
    QuillomatSet set = internal::import_make_abbreviation_set(model, fmt::format("Set {}", s));
    model.sets.emplace(set.uuid, set);
    for (std::int64_t r = s; r < rule_count; r += set_count) {
      QuillomatRule rule = internal::import_make_text_rule(model, set, fmt::format("ab{}", r),
                                                           fmt::format("The expansion text of rule {}.", r));
      model.rules.emplace(rule.uuid, std::move(rule));
    }
  }
  return model;
}

sync_base& base_of(std::int64_t rule_count) {
  static std::map<std::int64_t, sync_base> cache;
  if (auto found = cache.find(rule_count); found != cache.end()) return found->second;
  const auto root = std::filesystem::temp_directory_path() / ("quillomat-bench-sync-" + std::to_string(rule_count)) /
                    to_string(random_uuid());
  const auto base = root / "base";
  const auto synced = root / "cloud";
  const interned_uuid other = random_uuid();
  const auto other_dir = synced / "QuillomatSync" / "hosts" / to_string(other);
  std::filesystem::create_directories(other_dir);
  std::filesystem::create_directories(base);
  auto rules = std::make_shared<QuillomatModel>(make_rules(other, rule_count));
  if (!save_model_to_database(*rules, setup_database_schema(create_empty_database(other_dir)))) std::abort();
  sync_base& entry = cache[rule_count] = sync_base{base, synced, other_dir, rules, {}, 0};
  for (const auto& [uuid, rule] : rules->rules) entry.other_rules.push_back(rule);
  return entry;
}

// Settings with the base's synced folder as a new personal synced directory.
std::string personal_synced_dir_settings(const sync_base& dir) {
  return fmt::format(
      R"({{"personal_synced_directories":[{{"uuid":"{}","timestamp":"2026-01-01T00:00:00.000Z","label":"P",)"
      R"("synced_dir":"{}","synced_dir_mode":"rw","sets":[]}}]}})",
      to_string(random_uuid()), dir.synced.string());
}

void set_up(const sync_base& dir) {
  internal::set_log_levels("warning", "warning");
  if (set_base_dirs(dir.base.string(), false, false) != 0) std::abort();
  if (!update_synced_dirs_settings(personal_synced_dir_settings(dir)).empty()) std::abort();
  update_model(false);
  update_model(false);
}

void BM_UpdateModelNoChange(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  set_up(dir);
  for (auto _ : state) {
    if (update_model(false)) state.SkipWithError("the sync found a change");
  }
  shut_down();
}
BENCHMARK(BM_UpdateModelNoChange)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first sync after another host's database of 200k rules appears in a synced directory:
// the load, the merge and the writes of the local and the personal database. "peak_MB" is the
// peak resident size above the one before the sync; the reference is the same database's
// rows read by sqlite3_exec into nothing (BM_SetBaseDirsFloorExecRows in the start benchmark).
void BM_FirstSyncPeakOfPeerDatabase(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir.base);
    std::filesystem::create_directories(dir.base);
    for (const auto& entry : std::filesystem::directory_iterator(dir.synced / "QuillomatSync" / "hosts"))
      if (entry.path() != dir.other_dir) std::filesystem::remove_all(entry.path());
    internal::set_log_levels("warning", "warning");
    if (set_base_dirs(dir.base.string(), false, false) != 0) std::abort();
    platform::release_free_heap_memory();
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = static_cast<double>(platform::read_process_memory().working_set);
    state.ResumeTiming();
    const std::string json = personal_synced_dir_settings(dir);
    if (!update_synced_dirs_settings(json).empty()) std::abort();
    update_model(false);
    state.PauseTiming();
    if (internal::current_snapshot()->model->rules.size() < static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("rules missing");
    peak = std::max(peak, (static_cast<double>(platform::read_process_memory().peak_working_set) - before) /
                              (1024.0 * 1024.0));
    shut_down();
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FirstSyncPeakOfPeerDatabase)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The reference: the last write times of the same files, read one by one.
void BM_BareFileTimeReads(benchmark::State& state) {
  const auto& dir = base_of(state.range(0));
  set_up(dir);
  std::vector<std::filesystem::path> files;
  for (const auto& hosts : {dir.base / "AppData" / "hosts", dir.synced / "QuillomatSync" / "hosts"})
    for (const auto& entry : std::filesystem::directory_iterator(hosts)) files.push_back(entry.path() / "sets.qldb");
  shut_down();
  for (auto _ : state) {
    for (const auto& file : files) {
      std::error_code ec;
      benchmark::DoNotOptimize(std::filesystem::last_write_time(file, ec));
    }
  }
}
BENCHMARK(BM_BareFileTimeReads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

constexpr std::size_t changed_rules = 100;

// The other host edits the next 100 of its rules: new versions with new texts, written to its
// database by the storage calls.
void change_other_rules(sync_base& dir) {
  QuillomatModel edits(dir.other_model->host_uuid, dir.other_model->string_pool);
  const time_point stamp = now_ms();
  for (std::size_t i = 0; i < changed_rules; ++i) {
    QuillomatRule& rule = dir.other_rules[(dir.next + i) % dir.other_rules.size()];
    rule.base_timestamp = rule.timestamp;
    rule.timestamp = std::max(stamp, rule.timestamp + std::chrono::milliseconds(1));
    const std::string text = fmt::format("Changed at {} the text of rule {}.", to_ticks(rule.timestamp), rule.abbreviation);
    rule.expansion_sha = sha256(text);
    edits.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
    edits.rules.emplace(rule.uuid, rule);
  }
  dir.next += changed_rules;
  if (!save_model_update_to_database(edits, open_database(dir.other_dir, false))) std::abort();
}

void BM_UpdateModel100ChangedRules(benchmark::State& state) {
  auto& dir = base_of(state.range(0));
  set_up(dir);
  for (auto _ : state) {
    state.PauseTiming();
    change_other_rules(dir);
    state.ResumeTiming();
    if (!update_model(false)) state.SkipWithError("the sync found no change");
  }
  shut_down();
}
BENCHMARK(BM_UpdateModel100ChangedRules)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: what that sync must do at least, called directly on a model of the same
// rules: load the other database's update, merge it, write what the local and the personal
// database lack, and build the matching tables.
void BM_SyncStorageCallsAndMatchingTables(benchmark::State& state) {
  auto& dir = base_of(state.range(0));
  set_up(dir);
  const auto snapshot = internal::current_snapshot();
  QuillomatModel model = *snapshot->model;
  const auto local_dir = internal::host_directory(internal::root_directory(snapshot->local_directory),
                                                  snapshot->host_uuid);
  std::filesystem::path personal_dir;
  for (const auto& [uuid, synced] : snapshot->synced_directories)
    personal_dir = internal::host_directory(internal::root_directory(synced), snapshot->host_uuid);
  shut_down();
  uuid_set all_sets;
  for (const auto& [uuid, set] : model.sets) all_sets.insert(uuid);
  for (auto _ : state) {
    state.PauseTiming();
    change_other_rules(dir);
    state.ResumeTiming();
    auto update = load_model_update_from_database(open_database(dir.other_dir, true), model,
                                                  expansion_preload_option::level_1);
    if (!update) std::abort();
    model = internal::merge_model(model, *update);
    if (!save_model_update_to_database(model, open_database(local_dir, false))) std::abort();
    const QuillomatModel personal = internal::filter_model_for_synced(model, all_sets);
    if (!save_model_update_to_database(personal, setup_database_schema(create_empty_database(personal_dir))))
      std::abort();
    benchmark::DoNotOptimize(make_expansion_model(model));
  }
}
BENCHMARK(BM_SyncStorageCallsAndMatchingTables)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
