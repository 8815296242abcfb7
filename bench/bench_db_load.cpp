// Loading 10k and 100k rules, with their sets and expansion data, through the record readers
// into a model, beside the same SELECTs run by the sqlite3 command-line tool with its output
// sent to /dev/null (the bare query with SQLite's own text output).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/StringUtilsBytes.h"

namespace {

using namespace quillomat;

// GROUP BY with HAVING keeps one row per uuid, the one with the greatest timestamp; the generated
// database has a single version of each record, so nothing is dropped. BM_LoadRulesSqliteCli puts
// these selects between double quotes in a shell command, so they must not contain a double quote,
// a dollar sign or a backquote.
constexpr const char* sets_select =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(owner_id) AS "
    "owner_id,\nQUOTE(name) as name,\nQUOTE(description) as description,\n* FROM sets\n GROUP BY uuid HAVING "
    "max(timestamp) = timestamp;";
constexpr const char* rules_select =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(set_uuid) AS "
    "set_uuid,\nQUOTE(expansion_sha) AS expansion_sha,\nQUOTE(description) AS description,\n* FROM rules\n GROUP BY "
    "uuid HAVING max(timestamp) = timestamp;";
// The limit applies to the stored, compressed bytes. The generated texts are well below 1024 bytes
// even uncompressed, so each rule's data is loaded.
constexpr const char* blobs_select =
    "\nSELECT rowid AS record_id,\nQUOTE(sha) AS sha,\nBASE64(data) AS data,\nLENGTH(data) as data_size,\ntimestamp, "
    "size\nFROM expansion_blobs\n WHERE LENGTH(data) <= 1024;";

std::string uuid_literal(const interned_uuid& u) { return internal::sql_blob_literal(to_bytes(u), false, false); }

// A database of rule_count rules in rule_count / 100 sets, each rule with its own expansion
// data, written by one script; made once per size.
const std::filesystem::path& database_of(std::int64_t rule_count) {
  // Keeps one folder per size, because a benchmark function may be entered several times and both
  // benchmarks read the same database.
  static std::map<std::int64_t, std::filesystem::path> cache;
  auto found = cache.find(rule_count);
  if (found != cache.end()) return found->second;
  struct removed_at_exit {
    std::filesystem::path top;
    // Takes an error_code so that a failed removal does not throw out of a destructor. A copy of
    // this struct would delete the folder when it ended, so entries are filled in place in the map
    // below.
    ~removed_at_exit() {
      std::error_code ec;
      std::filesystem::remove_all(top, ec);
    }
  };
  static std::map<std::int64_t, removed_at_exit> folders;
  const auto top = std::filesystem::temp_directory_path() / ("quillomat-bench-load-" + to_string(random_uuid()));
  folders[rule_count].top = top;
  const auto dir = top / to_string(random_uuid());
  std::filesystem::create_directories(dir);
  database_handle db = setup_database_schema(create_empty_database(dir));
  const interned_uuid host = random_uuid();
  // One set per 100 rules, but at least one: 10000 rules give 100 sets, and 50 rules give 1.
  const std::int64_t set_count = std::max<std::int64_t>(1, rule_count / 100);
  std::vector<interned_uuid> sets;
  std::string sql = "INSERT INTO sets VALUES\n";
  for (std::int64_t s = 0; s < set_count; ++s) {
    sets.push_back(random_uuid());
    // No column list is given, so the values must match the columns of the table in number and
    // order; a change of the schema has to be followed here and in the two inserts below. Doubled
    // braces are fmt's escape: '{{}}' is written as '{}'.
    sql += fmt::format("{}({},1700000000000,1700000000000,'',{},{},'abbreviation_rules','','','','',{},0,0,0,"
                       "'[]','{{\"*\":true}}','{{}}','','','',{},'[\"local\"]',1,0,{})",
                       s ? ",\n" : "", uuid_literal(sets.back()), uuid_literal(host),
                       internal::sql_blob_literal(fmt::format("Set {}", s), true, true),
                       internal::sql_blob_literal("", true, true), s, internal::sql_blob_literal("", true, true));
  }
  sql += ";\nINSERT INTO rules VALUES\n";
  std::string blobs = "INSERT INTO expansion_blobs VALUES\n";
  // Rules are dealt out to the sets in turn: with 100 sets, rule 250 goes to set 50. One pass
  // fills both scripts, so a rule and its expansion data share the same digest.
  for (std::int64_t r = 0; r < rule_count; ++r) {
    // The rule number makes each text, and so each digest, different; without it several rules
    // would share one expansion row.
    const std::string expansion = fmt::format("Kind regards,\nThe expansion text of rule number {} in set {}.", r,
                                              r % set_count);
    const sha256_digest sha = sha256(expansion);
    const std::string sha_literal = internal::sql_blob_literal(to_bytes(sha), false, false);
    sql += fmt::format("{}({},1700000000000,1700000000000,'',{},{},'text/plain','text/plain',{},'ab{}',{},{},"
                       "'[\"case_match\"]',1,0)",
                       r ? ",\n" : "", uuid_literal(random_uuid()), uuid_literal(host), uuid_literal(sets[r % set_count]),
                       internal::sql_blob_literal("", true, true), r, sha_literal, r);
    // The digest and the size are those of the plain text, while the data column gets the
    // compressed bytes.
    blobs += fmt::format("{}({},1700000000000,{},{})", r ? ",\n" : "", sha_literal, expansion.size(),
                         internal::sql_base64_literal(zstd_compress(expansion), true, false));
  }
  sql += ";\n" + blobs + ";";
  const std::string statements[] = {sql};
  db = internal::run_transaction(std::move(db), statements, {});
  // The handle comes back empty on failure. Stopping here keeps a broken database out of the cache
  // and the timings.
  if (!db) std::abort();
  return cache[rule_count] = dir;
}

void BM_LoadRulesThroughReaders(benchmark::State& state) {
  const auto& dir = database_of(state.range(0));
  // Opened once outside the loop, so opening is not timed and later iterations profit from pages
  // the connection already read.
  database_handle db = open_database(dir, true);
  for (auto _ : state) {
    // A new model and string pool per iteration, so interning starts from nothing each time.
    QuillomatModel model(random_uuid(), make_string_pool());
    const std::string_view path = model.intern(internal::path_to_generic_utf8(dir));
    auto sets = internal::load_records<QuillomatSet>(db, "SELECT COUNT(*) FROM sets;", sets_select,
                                                     internal::set_reader(model));
    auto rules = internal::load_records<QuillomatRule>(db, "SELECT COUNT(*) FROM rules;", rules_select,
                                                       internal::rule_reader(model, path));
    auto blobs = internal::load_records<std::pair<sha256_digest, QuillomatExpansion>>(
        db, "SELECT COUNT(*) FROM expansion_blobs;", blobs_select, internal::expansion_data_reader());
    // The readers return plain lists; the records are then moved into the maps, with room reserved
    // first to avoid rehashing. This step is part of the timed load.
    model.sets.reserve(sets.size());
    for (auto& s : sets) model.sets.emplace(s.uuid, std::move(s));
    model.rules.reserve(rules.size());
    for (auto& r : rules) model.rules.emplace(r.uuid, std::move(r));
    model.expansions.reserve(blobs.size());
    for (auto& b : blobs) model.expansions.emplace(b.first, std::move(b.second));
    // Compares the map, not the list, so rules lost to equal uuids would show up as well as rows
    // not read.
    if (model.rules.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("rules missing");
    benchmark::DoNotOptimize(model);
  }
  // Counts rules alone, although the time also covers the sets and one expansion row per rule.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadRulesSqliteCli(benchmark::State& state) {
  const auto& dir = database_of(state.range(0));
  // The tool gets our base64() from the library itself.
  const std::string command =
      fmt::format("sqlite3 -readonly -cmd \".load {} sqlite3_base64_init\" '{}' \"{}\" \"{}\" \"{}\" > /dev/null",
                  QUILLOMAT_LIBRARY_PATH, (dir / "sets.qldb").string(), sets_select, rules_select, blobs_select);
  for (auto _ : state) {
    // Times a whole process: shell, start of the tool, loading the library, three queries and the
    // printing of their rows.
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LoadRulesThroughReaders)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The work happens in a child process, whose CPU time is not counted for this one, so wall-clock
// time has to drive the iteration count and the rate.
BENCHMARK(BM_LoadRulesSqliteCli)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
