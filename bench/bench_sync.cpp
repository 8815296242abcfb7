// A sync with nothing changed, on a base directory whose host database holds 10k or 100k rules
// and a personal synced directory where another host's database holds the same rules, beside
// the bare file-time reads of the same database files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreLogging.h"
#include "core/QuillomatCoreSync.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "db/QuillomatDB.h"
#include "model/QuillomatModelImport.h"

namespace {

using namespace quillomat;

struct sync_base {
  std::filesystem::path base;
  std::filesystem::path synced;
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

const sync_base& base_of(std::int64_t rule_count) {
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
  if (!save_model_to_database(make_rules(other, rule_count), setup_database_schema(create_empty_database(other_dir))))
    std::abort();
  return cache[rule_count] = sync_base{base, synced};
}

void set_up(const sync_base& dir) {
  internal::set_log_levels("warning", "warning");
  if (set_base_dirs(dir.base.string(), false, false) != 0) std::abort();
  const std::string json = fmt::format(
      R"({{"personal_synced_directories":[{{"uuid":"{}","timestamp":"2026-01-01T00:00:00.000Z","label":"P",)"
      R"("synced_dir":"{}","synced_dir_mode":"rw","sets":[]}}]}})",
      to_string(random_uuid()), dir.synced.string());
  if (!update_synced_dirs_settings(json).empty()) std::abort();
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

}  // namespace
