// Saving: 10k new rules with expansion data into an empty database, a model update of 100
// changed rules into a database of 100k rules, and the save of an unchanged model. Each save
// is measured beside the sqlite3 command-line tool executing the same generated script.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModelMerge.h"

namespace {

using namespace quillomat;

// The folders the benchmarks made, removed when the program ends.
struct bench_folders {
  // Also lists folders that a benchmark has emptied by then; remove_all treats a missing path as
  // nothing to do, and the error_code keeps the destructor from throwing.
  std::vector<std::filesystem::path> made;
  ~bench_folders() {
    std::error_code ec;
    for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
  }
};

std::filesystem::path bench_folder(const std::string& name) {
  static bench_folders folders;
  const auto top = std::filesystem::temp_directory_path() / ("quillomat-bench-" + name + "-" + to_string(random_uuid()));
  // Registers the top folder, not the returned one inside it, so removal takes everything below
  // along.
  folders.made.push_back(top);
  const auto dir = top / to_string(random_uuid());
  std::filesystem::create_directories(dir);
  return dir;
}

QuillomatModel model_of(std::int64_t rule_count) {
  QuillomatModel model(random_uuid(), make_string_pool());
  // One fixed time for all records, so a version with even one millisecond more counts as newer;
  // with_changed_rules builds on that.
  const time_point t = from_epoch_milliseconds(1700000000000);
  QuillomatHost host;
  // The sets and rules below carry the same host uuid, so the records of the model refer to a host
  // it holds.
  host.uuid = model.host_uuid;
  host.timestamp = host.base_timestamp = t;
  host.name = model.intern("bench host");
  model.hosts.emplace(host.uuid, host);
  const std::int64_t set_count = std::max<std::int64_t>(1, rule_count / 100);
  std::vector<interned_uuid> sets;
  for (std::int64_t s = 0; s < set_count; ++s) {
    QuillomatSet set;
    set.uuid = random_uuid();
    set.timestamp = set.base_timestamp = t;
    set.host_uuid = model.host_uuid;
    set.name = model.intern(fmt::format("Set {}", s));
    set.rule_type = model.intern("abbreviation_rules");
    set.rank = static_cast<double>(s);
    set.applications = {{"*", true}};
    // Noted before the set is moved into the map, since the rules pick their set from this list.
    sets.push_back(set.uuid);
    model.sets.emplace(set.uuid, std::move(set));
  }
  for (std::int64_t r = 0; r < rule_count; ++r) {
    QuillomatRule rule;
    rule.uuid = random_uuid();
    rule.timestamp = rule.base_timestamp = t;
    rule.host_uuid = model.host_uuid;
    // With 10000 rules there are 100 sets, so rule 250 belongs to set 50.
    rule.set_uuid = sets[r % set_count];
    rule.abbreviation = fmt::format("ab{}", r);
    rule.expansion_type = model.intern("text/plain");
    rule.rank = static_cast<double>(r);
    const std::string expansion =
        fmt::format("Kind regards,\nThe expansion text of rule number {} in set {}.", r, r % set_count);
    // The digest of the plain text links the rule to its data; the model's expansions hold the
    // compressed bytes under that same key.
    rule.expansion_sha = sha256(expansion);
    model.expansions.emplace(rule.expansion_sha, QuillomatExpansion{zstd_compress(expansion)});
    model.rules.emplace(rule.uuid, std::move(rule));
  }
  return model;
}

// The script save_model_to_database runs for the model on an empty database.
std::string script_of(const QuillomatModel& model, const std::filesystem::path& empty_dir) {
  database_handle db = open_database(empty_dir, true);
  // Starts empty, so no expansion data counts as stored already and none is left out for that
  // reason.
  digest_set stored;
  const auto blobs =
      internal::make_expansion_blobs_insert_sql_statement(internal::expansion_blobs_head(), model, stored, 10);
  // IMMEDIATE takes the write lock at the start, and one transaction around the script means a
  // single commit instead of one per statement.
  std::string script = "BEGIN IMMEDIATE;\n";
  // The column list must name the values in the order in which make_insert_sql_statement writes
  // them for this record type; the same holds for the sets and rules below.
  script += internal::make_insert_sql_statement(
      "\nINSERT INTO hosts(uuid,timestamp,base_timestamp,name,user_name,\nlocation,user_id,license_id,enabled,"
      "deleted) VALUES\n",
      model.hosts);
  script += internal::make_insert_sql_statement(
      "\nINSERT INTO sets(\nuuid,timestamp,base_timestamp,external_id,host_uuid,owner_id,\nname,rule_type,purpose,"
      "common_prefix,common_suffix,\nfeedback_sound,description,import_timestamp,\npublication_timestamp,"
      "publication_recommended_interval_secs,publication_file_path,\npublication_script_path,publication_url,"
      "keywords,applications,macros,\nrank,options,enabled,deleted) VALUES\n",
      model.sets);
  // Expansion data goes in before the rules that refer to it by digest, just as hosts and sets do.
  script += blobs.statement;
  script += internal::make_insert_sql_statement(
      "\nINSERT INTO rules(\nuuid,timestamp,base_timestamp,external_id,host_uuid,set_uuid,\nabbreviation_type,"
      "expansion_type,description,\nabbreviation,expansion_sha,\nrank,options,enabled,deleted) VALUES\n",
      model.rules);
  script += "\nCOMMIT;\n";
  return script;
}

std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& script) {
  const auto file = dir / "script.sql";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it.
  std::ofstream(file, std::ios::binary) << script;
  return file;
}

std::string cli_command(const std::filesystem::path& db_dir, const std::filesystem::path& script) {
  // The script comes in through standard input, since a script for thousands of rules would be too
  // long for a command line. Paths stand in single quotes and must not contain one.
  return fmt::format("sqlite3 -cmd \".load {} sqlite3_base64_init\" '{}' < '{}' > /dev/null", QUILLOMAT_LIBRARY_PATH,
                     (db_dir / "sets.qldb").string(), script.string());
}

// An empty database at the current version, copied for every run.
const std::filesystem::path& empty_template() {
  static const std::filesystem::path dir = [] {
    auto d = bench_folder("empty") / to_string(random_uuid());
    std::filesystem::create_directories(d);
    // The handle goes out of scope at the end of the lambda, before the first copy of the file is
    // taken.
    database_handle db = setup_database_schema(create_empty_database(d));
    return d;
  }();
  return dir;
}

// Copying a prepared file spares each run the schema set-up. The result lies one level below the
// folder from bench_folder, so callers delete dir.parent_path().
std::filesystem::path fresh_copy_of(const std::filesystem::path& source) {
  const auto dir = bench_folder("run") / to_string(random_uuid());
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(source / "sets.qldb", dir / "sets.qldb");
  return dir;
}

void BM_SaveNewRules(benchmark::State& state) {
  const QuillomatModel model = model_of(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs an empty database of its own; otherwise the second would save into one
    // that already holds the rules.
    const auto dir = fresh_copy_of(empty_template());
    database_handle db = open_database(dir, false);
    state.ResumeTiming();
    // The handle is moved in and handed back, and is empty after a failure. The time covers
    // generating the script as well as running it.
    db = save_model_to_database(model, std::move(db));
    if (!db) state.SkipWithError("save failed");
    state.PauseTiming();
    // The database is closed before its folder is deleted, with the timer stopped for both.
    db.reset();
    std::filesystem::remove_all(dir.parent_path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SaveNewRulesSqliteCli(benchmark::State& state) {
  const QuillomatModel model = model_of(state.range(0));
  // The script depends on the model alone, so it is generated once and, unlike in BM_SaveNewRules,
  // its generation is not timed. The command is built per run because the folder changes.
  const auto script = write_script(bench_folder("script"), script_of(model, empty_template()));
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = fresh_copy_of(empty_template());
    const std::string command = cli_command(dir, script);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    state.PauseTiming();
    std::filesystem::remove_all(dir.parent_path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A database holding the model of rule_count rules, made once per size.
struct stored_model {
  QuillomatModel model;
  std::filesystem::path dir;
};

stored_model& stored_of(std::int64_t rule_count) {
  static std::map<std::int64_t, stored_model> cache;
  auto found = cache.find(rule_count);
  if (found != cache.end()) return found->second;
  // References into a std::map stay valid when other sizes are added, so callers can hold on to
  // the result. The update benchmarks and the unchanged save share this database and write to it.
  stored_model& stored = cache[rule_count];
  stored.model = model_of(rule_count);
  stored.dir = fresh_copy_of(empty_template());
  database_handle db = save_model_to_database(stored.model, open_database(stored.dir, false));
  if (!db) std::abort();
  return stored;
}

// The model with 100 of its rules in a newer version, newer on every call.
QuillomatModel with_changed_rules(const QuillomatModel& model, int changes) {
  // Kept across calls because the passed model stays at its old time: the first call gives
  // 1700000000001, the second 1700000000002, so each result is newer than what an earlier one
  // saved.
  static std::int64_t round = 0;
  ++round;
  QuillomatModel changed = model;
  int n = 0;
  for (auto& [uuid, rule] : changed.rules.writable()) {
    // Leaves at the 101st rule when changes is 100; a model with fewer rules has all of them
    // changed.
    if (n++ == changes) break;
    rule.timestamp += std::chrono::milliseconds(round);
  }
  return changed;
}

void BM_SaveUpdateOf100Rules(benchmark::State& state) {
  stored_model& stored = stored_of(state.range(0));
  database_handle db = open_database(stored.dir, false);
  // The first update save reads what the database holds; later ones know it.
  db = save_model_update_to_database(stored.model, std::move(db));
  for (auto _ : state) {
    state.PauseTiming();
    // Copying the model and raising the timestamps is done with the timer stopped, so that just
    // the save of the difference counts.
    const QuillomatModel changed = with_changed_rules(stored.model, 100);
    state.ResumeTiming();
    db = save_model_update_to_database(changed, std::move(db));
    if (!db) state.SkipWithError("save failed");
  }
  // Rates count the 100 changed rules, not the size of the model, so the two sizes show what the
  // unchanged rules cost.
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_SaveUpdateOf100RulesSqliteCli(benchmark::State& state) {
  stored_model& stored = stored_of(state.range(0));
  // The script of the 100 changed rules alone, as the update writes it.
  const QuillomatModel changed = with_changed_rules(stored.model, 100);
  // Copied to keep the host and the string pool of the model; the records are then cleared and the
  // changed rules put back.
  QuillomatModel update = changed;
  update.rules.clear();
  update.sets.clear();
  update.hosts.clear();
  update.expansions.clear();
  int n = 0;
  for (const auto& [uuid, rule] : changed.rules) {
    // Picks the changed rules because it walks the map in the same order as with_changed_rules;
    // another order would select unchanged ones.
    if (n++ == 100) break;
    update.rules.emplace(uuid, rule);
  }
  std::string script = script_of(update, stored.dir);
  const auto file = write_script(bench_folder("script"), script);
  const std::string command = cli_command(stored.dir, file);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_SaveUnchangedModel(benchmark::State& state) {
  stored_model& stored = stored_of(state.range(0));
  database_handle db = open_database(stored.dir, false);
  db = save_model_update_to_database(stored.model, std::move(db));  // brings it up to date
  for (auto _ : state) {
    // The same model is passed again each time, so this is the cost of finding out what needs
    // saving. No item count is set, and the result is a time per save.
    db = save_model_update_to_database(stored.model, std::move(db));
    if (!db) state.SkipWithError("save failed");
  }
}

// Wall-clock time is used throughout, as CPU time would miss waiting for the disk and the work of
// the sqlite3 processes.
BENCHMARK(BM_SaveNewRules)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveNewRulesSqliteCli)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveUpdateOf100Rules)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveUpdateOf100RulesSqliteCli)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveUnchangedModel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
