// The package import of 10k and 100k rules: into an empty core (every rule new, the model
// saved to a database as the sync after an import does) and again into a core holding them (every
// rule skipped, nothing saved). Beside it, in the same run, the least any import does: the
// payload read as a model document and those records saved to a new database.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "db/QuillomatDB.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "import/QuillomatImportExportQset.h"
#include "import/QuillomatQsetFile.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelImport.h"
#include "platform/ProcessMemory.h"

namespace {

using namespace quillomat;

constexpr int sets_per_package = 10;

std::filesystem::path bench_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillomat-bench-qset-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// A fresh database below the bench folder.
database_handle fresh_database() {
  const auto dir = bench_folder() / "db";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return setup_database_schema(create_empty_database(dir));
}

// The core behind the import: its sync after the import saves the model to its database.
class BenchCore : public QuillomatImportCore {
 public:
  bool initialized() const override { return true; }
  std::unique_lock<std::mutex> lock_core() override { return std::unique_lock<std::mutex>(mutex_); }
  const QuillomatModel& core_model() const override { return model; }
  void replace_core_model(QuillomatModel m, const QuillomatModel&) override { model = std::move(m); }
  bool sync_after_import() override {
    db = save_model_update_to_database(model, std::move(db));
    return static_cast<bool>(db);
  }
  QuillomatModel model;
  database_handle db;

 private:
  std::mutex mutex_;
};

struct package_files {
  std::string path;
  std::string payload;
};

// A package of rules, as exported from a model of that many rules.
const package_files& package_of(std::int64_t rules) {
  static std::map<std::int64_t, package_files> packages;
  auto it = packages.find(rules);
  if (it != packages.end()) return it->second;
  BenchCore exporter;
  exporter.model = QuillomatModel(random_uuid(), make_string_pool());
  std::string uuids = "[";
  std::vector<QuillomatSet> sets;
  for (int s = 0; s < sets_per_package; ++s) {
    QuillomatSet set = internal::import_make_abbreviation_set(exporter.model, "set " + std::to_string(s));
    exporter.model.sets.emplace(set.uuid, set);
    sets.push_back(set);
    uuids += (s ? ",\"" : "\"") + to_string(set.uuid) + "\"";
  }
  uuids += "]";
  for (std::int64_t r = 0; r < rules; ++r) {
    QuillomatRule rule = internal::import_make_text_rule(exporter.model, sets[r % sets_per_package],
                                                         "abbr" + std::to_string(r),
                                                         "the expansion of rule " + std::to_string(r));
    exporter.model.rules.emplace(rule.uuid, rule);
  }
  package_files files;
  files.path = (bench_folder() / ("package-" + std::to_string(rules) + ".qset")).string();
  if (internal::export_qset(exporter, uuids, "", files.path).front() != '{') std::abort();
  const auto bytes = internal::read_qset_file_bytes(files.path, qset_max_header_size, qset_max_payload_size);
  files.payload = internal::read_qset_file(*bytes, qset_max_header_size, qset_max_payload_size)->payload;
  return packages.emplace(rules, std::move(files)).first->second;
}

struct quiet_log {
  quiet_log() : level(logger().level()) { logger().set_level(spdlog::level::off); }
  ~quiet_log() { logger().set_level(level); }
  spdlog::level::level_enum level;
};

void BM_qset_import_into_empty_core(benchmark::State& state) {
  const package_files& package = package_of(state.range(0));
  quiet_log quiet;
  BenchCore core;
  for (auto _ : state) {
    state.PauseTiming();
    core.model = QuillomatModel(random_uuid(), make_string_pool());
    core.db = fresh_database();
    state.ResumeTiming();
    const std::string result = internal::import_qset(core, package.path, "");
    if (result.front() != '{') state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_qset_import_all_skipped(benchmark::State& state) {
  const package_files& package = package_of(state.range(0));
  quiet_log quiet;
  BenchCore core;
  core.model = QuillomatModel(random_uuid(), make_string_pool());
  core.db = fresh_database();
  internal::import_qset(core, package.path, "");
  for (auto _ : state) {
    const std::string result = internal::import_qset(core, package.path, "");
    if (result.front() != '{') state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The reference: the payload as a model document, its records saved to a new database.
void BM_qset_reference_read_and_save(benchmark::State& state) {
  const package_files& package = package_of(state.range(0));
  quiet_log quiet;
  const interned_uuid host = random_uuid();
  for (auto _ : state) {
    state.PauseTiming();
    database_handle db = fresh_database();
    state.ResumeTiming();
    boost::json::value payload = boost::json::parse(package.payload, make_json_arena(1 << 20));
    boost::json::object document;
    document.emplace("timestamp", to_utc_iso_time_stamp_str(now_ms()));
    document.emplace("host_uuid", to_string(host));
    document.emplace("sets", std::move(payload.as_object().at("sets")));
    identifier_map uuids;
    auto model = model_from_json_value(boost::json::value(std::move(document)), make_string_pool(), uuids);
    db = save_model_update_to_database(*model, std::move(db));
    benchmark::DoNotOptimize(db);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The memory of one import into an empty core: how far the resident size grows above what it
// was before the call, beside the payload's uncompressed size. Goal: at most about 10 times.
void BM_qset_import_peak_memory(benchmark::State& state) {
  const package_files& package = package_of(state.range(0));
  quiet_log quiet;
  BenchCore core;
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core.model = QuillomatModel(random_uuid(), make_string_pool());
    core.db = fresh_database();
    platform::release_free_heap_memory();
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = static_cast<double>(platform::read_process_memory().working_set);
    state.ResumeTiming();
    const std::string result = internal::import_qset(core, package.path, "");
    if (result.front() != '{') state.SkipWithError(result.c_str());
    state.PauseTiming();
    const double peak = static_cast<double>(platform::read_process_memory().peak_working_set);
    growth = std::max(growth, peak - before);
    state.ResumeTiming();
  }
  const double payload = static_cast<double>(package.payload.size());
  state.counters["payload_MB"] = payload / 1e6;
  state.counters["peak_growth_MB"] = growth / 1e6;
  state.counters["ratio"] = growth / payload;
  state.counters["goal_ratio"] = 10;
}

BENCHMARK(BM_qset_reference_read_and_save)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qset_import_into_empty_core)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qset_import_all_skipped)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qset_import_peak_memory)->Arg(100'000)->Arg(200'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
