// Saving one edited rule into a large library, through the C API's two calls (size, then the
// text), beside its floor in the same run: one row inserted into a SQLite database on the same
// disk in its own transaction, synchronous=FULL (an fsync'd commit). Imports of small Espanso
// files into a large base beside the same import into an empty base.
//
// The library: 184,000 rules in the host's own database, either 184 sets of 1,000 rules or one
// set of all of them; 1% of the rules are regular expressions.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreLogging.h"
#include "core/QuillomatCoreSync.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelOrder.h"
#include "quillomat/quillomat.h"

namespace {

using namespace quillomat;
namespace fs = std::filesystem;

constexpr std::int64_t library_rules = 184000;

fs::path bench_root() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / ("quillomat-bench-save-" + to_string(random_uuid()));
    fs::create_directories(r);
    return r;
  }();
  return root;
}

void fresh_core(const fs::path& base) {
  shut_down();
  fs::remove_all(base);
  fs::create_directories(base);
  internal::set_log_levels("error", "error");
  if (set_base_dirs(base.string(), false, true) != 0) std::abort();
}

// A core holding rule_count rules in sets of rules_per_set, written to its local database.
// Returns the UUID of the first rule of the first set.
interned_uuid core_with_library(const fs::path& base, std::int64_t rule_count, std::int64_t rules_per_set) {
  fresh_core(base);
  QuillomatCoreContext& context = internal::core_context();
  std::lock_guard lock(context.core_mutex);
  QuillomatModel model(context.host_uuid, context.string_pool);
  model.timestamp = now_ms();
  interned_uuid first = nil_uuid();
  for (std::int64_t s = 0; s * rules_per_set < rule_count; ++s) {
    QuillomatSet set = internal::import_make_abbreviation_set(model, fmt::format("Set {}", s));
    model.sets.emplace(set.uuid, set);
    for (std::int64_t r = s * rules_per_set; r < std::min(rule_count, (s + 1) * rules_per_set); ++r) {
      const bool regex = r % 100 == 7;
      QuillomatRule rule = internal::import_make_text_rule(
          model, set, regex ? fmt::format("zq{}[0-9]{{2}}", r) : fmt::format("q{}z", r),
          fmt::format("Kind regards, the expansion text of rule {} with a few more words in it.", r));
      rule.is_regex = regex;
      rule.rank = static_cast<double>(r % 7);
      if (is_nil(first)) first = rule.uuid;
      model.rules.emplace(rule.uuid, std::move(rule));
    }
  }
  internal::update_context_from_model(context, model);
  if (!internal::save_context_to_local(context, true)) std::abort();
  internal::rebuild_expansion_model(context);
  internal::publish_snapshot(context);
  return first;
}

// The host's document after editing one rule: its set and the rule with a new text.
std::string edited_rule_document(const interned_uuid& rule_uuid, int round) {
  QuillomatCoreContext& context = internal::core_context();
  std::lock_guard lock(context.core_mutex);
  const QuillomatModel& current = *context.model;
  QuillomatModel document(context.host_uuid, context.string_pool);
  document.timestamp = now_ms();
  QuillomatRule rule = current.rules.at(rule_uuid);
  rule.timestamp = now_ms();
  const std::string text = fmt::format("Edited text, round {}.", round);
  rule.expansion_sha = sha256(text);
  document.expansions.emplace(rule.expansion_sha, QuillomatExpansion{zstd_compress(text)});
  document.sets.emplace(rule.set_uuid, current.sets.at(rule.set_uuid));
  document.rules.emplace(rule.uuid, std::move(rule));
  document.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(document);
  return internal::model_to_json_string(document);
}

// Both calls of the protocol; the text's size.
std::size_t save_through_api(const std::string& document, std::vector<char>& buffer) {
  const std::size_t n = save_quillomat_model(document.c_str(), nullptr, 0);
  if (buffer.size() < n) buffer.resize(n);
  save_quillomat_model(document.c_str(), buffer.data(), n);
  return n;
}

void save_one_edited_rule(benchmark::State& state, std::int64_t rules_per_set) {
  const fs::path base = bench_root() / fmt::format("save-{}", rules_per_set);
  const interned_uuid rule = core_with_library(base, library_rules, rules_per_set);
  std::vector<char> buffer;
  int round = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string document = edited_rule_document(rule, round++);
    state.ResumeTiming();
    bytes = save_through_api(document, buffer);
    const std::string_view head(buffer.data(), std::min<std::size_t>(bytes, 200));
    // The stored form is a JSON object; an error is a plain text.
    if (!head.starts_with("{")) {
      state.SkipWithError(std::string(head).c_str());
      break;
    }
  }
  state.counters["result_MB"] = static_cast<double>(bytes) / 1e6;
  shut_down();
  fs::remove_all(base);
}

void BM_SaveOneEditedRuleIn1kSetOf184k(benchmark::State& state) { save_one_edited_rule(state, 1000); }
BENCHMARK(BM_SaveOneEditedRuleIn1kSetOf184k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaveOneEditedRuleInOneSetOf184k(benchmark::State& state) { save_one_edited_rule(state, library_rules); }
BENCHMARK(BM_SaveOneEditedRuleInOneSetOf184k)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: one row in its own transaction, committed with fsync.
void BM_FsyncedOneRowInsertReference(benchmark::State& state) {
  const fs::path dir = bench_root() / "floor";
  fs::create_directories(dir);
  sqlite3* db = nullptr;
  sqlite3_open((dir / "floor.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &insert, nullptr);
  const std::string text = "Edited text of one rule, about as long as a short expansion.";
  for (auto _ : state) {
    sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_FsyncedOneRowInsertReference)->Unit(benchmark::kMillisecond)->Iterations(50);

// ---- Imports ------------------------------------------------------------------------------

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string espanso_text(int triggers, std::string_view prefix) {
  std::string out = "matches:\n";
  for (int i = 0; i < triggers; ++i)
    out += fmt::format("  - trigger: \":{}x{}\"\n    replace: \"Replacement {} of the file\"\n", prefix, i, i);
  return out;
}

std::string import_file(const fs::path& file) {
  const std::size_t n = import_espanso_file(file.c_str(), "{}", nullptr, 0);
  std::string text(n, '\0');
  import_espanso_file(file.c_str(), "{}", text.data(), n);
  return text;
}

bool check_import(benchmark::State& state, const std::string& result, int imported) {
  if (result.find(fmt::format("\"total_imported_count\":{},", imported)) != std::string::npos) return true;
  state.SkipWithError(result.substr(0, 200).c_str());
  return false;
}

// A 3-rule file into a base of 0 or 184k rules (in 1,000-rule sets); per import.
void BM_Espanso3RuleImportIntoBaseOf(benchmark::State& state) {
  const fs::path base = bench_root() / fmt::format("import-{}", state.range(0));
  if (state.range(0) == 0) {
    fresh_core(base);
  } else {
    core_with_library(base, state.range(0), 1000);
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path file = bench_root() / fmt::format("three-{}.yml", round);
    write_file(file, espanso_text(3, fmt::format("t{}r", round++)));
    state.ResumeTiming();
    if (!check_import(state, import_file(file), 3)) break;
  }
  shut_down();
  fs::remove_all(base);
}
BENCHMARK(BM_Espanso3RuleImportIntoBaseOf)->Arg(0)->Arg(library_rules)->Unit(benchmark::kMillisecond)->Iterations(10);

// 600 files of 300 triggers each, one after the other into one base, as a user imports a
// collection: the whole run is one iteration.
void BM_Espanso600FilesOf300IntoOneBase(benchmark::State& state) {
  const fs::path base = bench_root() / "collection";
  const fs::path files = bench_root() / "collection-files";
  fs::create_directories(files);
  constexpr int file_count = 600;
  for (int f = 0; f < file_count; ++f)
    write_file(files / fmt::format("package-{}.yml", f), espanso_text(300, fmt::format("p{}k", f)));
  for (auto _ : state) {
    state.PauseTiming();
    fresh_core(base);
    state.ResumeTiming();
    for (int f = 0; f < file_count; ++f)
      if (!check_import(state, import_file(files / fmt::format("package-{}.yml", f)), 300)) break;
  }
  shut_down();
  fs::remove_all(base);
  fs::remove_all(files);
}
BENCHMARK(BM_Espanso600FilesOf300IntoOneBase)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
