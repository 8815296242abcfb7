// Whole imports through the real core on a temporary base folder: the file read, converted,
// landed, merged and written by the sync after the import. Beside them, in the same run, the reference
// of the Espanso import: reading the same bytes plus saving the same rules through storage
// into a new database. "peak_MB" is the process's peak resident size during the measured
// calls (the peak is reset before each one).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreLogging.h"
#include "core/QuillomatCoreSync.h"
#include "db/QuillomatDB.h"
#include "foundation/Logger.h"
#include "import/QuillomatImportCSV.h"
#include "import/QuillomatImportEspanso.h"
#include "import/QuillomatImportItems.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelOrder.h"

namespace {

using namespace quillomat;
namespace fs = std::filesystem;

// Matches of every construct the importer converts: quoting, flow lists, block scalars,
// labels, word and case flags, date, choice, random, echo and shell variables, literal braces.
std::string espanso_file_text(int triggers, std::string_view prefix) {
  std::string out = "# generated\nmatches:\n";
  for (int i = 0; i < triggers / 5; ++i) {
    out += fmt::format("  - trigger: \":{1}t{0}\"\n    replace: \"Hello {{x}} {0} $|$\"\n    label: 'Label {0}'\n",
                       i, prefix);
    out += fmt::format("  - triggers: [\":{1}u{0}\", \":{1}v{0}\"]\n    replace: |\n      line one {0}\n      line two\n"
                       "    word: true\n    propagate_case: true\n",
                       i, prefix);
    out += fmt::format(
        "  - trigger: \":{1}d{0}\"\n    replace: \"{{{{d}}}} {{{{c}}}} {{{{r}}}}\"\n    vars:\n      - name: d\n"
        "        type: date\n        params:\n          format: \"%A %d.%m.%Y %H:%M\"\n          offset: 86400\n"
        "      - name: c\n        type: choice\n        params:\n          values:\n            - one\n"
        "            - {{label: Two, id: two}} # note\n      - name: r\n        type: random\n        params:\n"
        "          choices: [\"a|b\", c]\n",
        i, prefix);
    out += fmt::format(
        "  - trigger: \":{1}e{0}\"\n    replace: >-\n      folded {{{{e}}}}\n      text {{{{s}}}}\n    vars:\n"
        "      - {{name: e, type: echo, params: {{echo: \"it's {0}\"}}}}\n"
        "      - {{name: s, type: shell, params: {{cmd: \"echo {{{{e}}}}\"}}}}\n",
        i, prefix);
  }
  return out;
}

std::string csv_file_text(int rows) {
  std::string out;
  for (int i = 0; i < rows; ++i)
    out += fmt::format("abbr{0},\"Expansion {0}, with \"\"quotes\"\"\",ignore,whole,Description {0}\n", i);
  return out;
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

fs::path bench_root() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / ("quillomat-bench-import-" + to_string(random_uuid()));
    fs::create_directories(r);
    return r;
  }();
  return root;
}

// The peak resident size since the last reset.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// A new core on an empty base folder.
void fresh_core(const fs::path& base) {
  shut_down();
  fs::remove_all(base);
  fs::create_directories(base);
  internal::set_log_levels("error", "error");
  if (set_base_dirs(base.string(), false, true) != 0) std::abort();
}

// A core holding rule_count rules in 100-rule sets, written to its local database.
void core_with_rules(const fs::path& base, std::int64_t rule_count) {
  fresh_core(base);
  QuillomatCoreContext& context = internal::core_context();
  std::lock_guard lock(context.core_mutex);
  QuillomatModel model(context.host_uuid, context.string_pool);
  model.timestamp = now_ms();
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
  internal::update_context_from_model(context, model);
  if (!internal::save_context_to_local(context, true)) std::abort();
  internal::rebuild_expansion_model(context);
  internal::publish_snapshot(context);
}

void check_result(benchmark::State& state, const std::string& result, std::int64_t imported) {
  if (result.find(fmt::format("\"total_imported_count\":{},", imported)) == std::string::npos)
    state.SkipWithError(result.substr(0, 200).c_str());
}

// The 20k-trigger file into an empty core.
void BM_EspansoImportIntoEmptyCore(benchmark::State& state) {
  const int triggers = static_cast<int>(state.range(0));
  const fs::path base = bench_root() / "espanso-empty";
  const fs::path file = bench_root() / "espanso-20k.yml";
  write_file(file, espanso_file_text(triggers, ""));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_core(base);
    reset_peak_rss();
    state.ResumeTiming();
    const std::string result = import_espanso(file.string(), "");
    state.PauseTiming();
    peak = std::max(peak, peak_rss_mb());
    check_result(state, result, triggers);
    state.ResumeTiming();
  }
  shut_down();
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_EspansoImportIntoEmptyCore)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: the file's bytes read, and the same rules (made from the same items) saved
// through storage into a new database.
void BM_EspansoReadBytesAndSaveRulesReference(benchmark::State& state) {
  const int triggers = static_cast<int>(state.range(0));
  const fs::path file = bench_root() / "espanso-20k.yml";
  write_file(file, espanso_file_text(triggers, ""));
  const auto items = internal::read_espanso_import_items(file);
  QuillomatModel model(random_uuid(), make_string_pool());
  model.timestamp = now_ms();
  QuillomatSet set = internal::import_make_abbreviation_set(model, "Espanso");
  model.sets.emplace(set.uuid, set);
  for (const auto& item : items.sets.front().rules) {
    QuillomatRule rule = internal::import_make_text_rule(model, set, item.abbreviation, item.expansion);
    model.rules.emplace(rule.uuid, std::move(rule));
  }
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  const fs::path dir = bench_root() / "reference-db";
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    reset_peak_rss();
    state.ResumeTiming();
    benchmark::DoNotOptimize(internal::read_import_file_bytes(file, internal::max_import_file_size));
    if (!save_model_to_database(model, setup_database_schema(create_empty_database(dir))))
      state.SkipWithError("the save failed");
    state.PauseTiming();
    peak = std::max(peak, peak_rss_mb());
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_EspansoReadBytesAndSaveRulesReference)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1,000-trigger file of new triggers into a core of 10k and 100k rules; per call.
void BM_EspansoImport1kIntoCoreOf(benchmark::State& state) {
  const fs::path base = bench_root() / fmt::format("espanso-core-{}", state.range(0));
  core_with_rules(base, state.range(0));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path file = bench_root() / fmt::format("espanso-1k-{}.yml", round);
    write_file(file, espanso_file_text(1000, fmt::format("r{}", round++)));
    state.ResumeTiming();
    check_result(state, import_espanso(file.string(), ""), 1000);
  }
  shut_down();
}
BENCHMARK(BM_EspansoImport1kIntoCoreOf)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// CSV files of 10k and 100k rows into an empty core.
void BM_CsvImportIntoEmptyCore(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const fs::path base = bench_root() / "csv-empty";
  const fs::path file = bench_root() / fmt::format("rows-{}.csv", rows);
  write_file(file, csv_file_text(rows));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_core(base);
    reset_peak_rss();
    state.ResumeTiming();
    const std::string result = import_csv(file.string(), "");
    state.PauseTiming();
    peak = std::max(peak, peak_rss_mb());
    check_result(state, result, rows);
    state.ResumeTiming();
  }
  shut_down();
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_CsvImportIntoEmptyCore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
