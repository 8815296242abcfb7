// Forced backups and the purge of outdated versions on 10k- and 100k-rule databases, beside
// the sqlite3 tool doing the same: `.backup` of the same file, and the purge's statements.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"

namespace {

using namespace quillomat;
namespace fs = std::filesystem;

// Five versions give 10,000 rules 50,000 rule rows and 50,000 blobs. They are stamped
// 1700000000000 + 0 to + 4, so a purge has four of every five to remove.
constexpr int versions = 5;

std::string uuid_literal(const interned_uuid& u) { return internal::sql_blob_literal(to_bytes(u), false, false); }

// rule_count rules in rule_count / 100 sets, every rule and set in five versions, each rule
// version with its own expansion data; made once per size, then copied.
const fs::path& database_of(std::int64_t rule_count) {
  // Returned references point into this map. That is sound because std::map keeps its elements in
  // place when later sizes are added.
  static std::map<std::int64_t, fs::path> cache;
  auto found = cache.find(rule_count);
  if (found != cache.end()) return found->second;
  // The database sits one level down, in "source", so that the backups, copies and script of the
  // benchmarks can lie beside it. Removing the parent clears what an earlier run left of them all.
  const fs::path dir = fs::temp_directory_path() / ("quillomat-bench-maint-" + std::to_string(rule_count)) / "source";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir);
  database_handle db = setup_database_schema(create_empty_database(dir));
  const interned_uuid host = random_uuid();
  // At least one set even below 100 rules, since the rules pick theirs with r % set_count and a
  // count of 0 would divide by zero.
  const std::int64_t set_count = std::max<std::int64_t>(1, rule_count / 100);
  std::vector<interned_uuid> sets;
  std::string sql = "INSERT INTO sets VALUES\n";
  for (std::int64_t s = 0; s < set_count; ++s) {
    sets.push_back(random_uuid());
    for (int v = 0; v < versions; ++v) {
      // The separator tests (s + v), as + binds tighter than ?:, so just the very first row goes
      // without a leading comma. All versions of a set share its UUID and differ in timestamp and
      // name.
      sql += fmt::format("{}({},{},1700000000000,'',{},{},'abbreviation_rules','','','','',{},0,0,0,"
                         "'[]','{{\"*\":true}}','{{}}','','','',{},'[\"local\"]',1,0,{})",
                         s + v ? ",\n" : "", uuid_literal(sets.back()), 1700000000000 + v, uuid_literal(host),
                         internal::sql_blob_literal(fmt::format("Set {} v{}", s, v), true, true),
                         internal::sql_blob_literal("", true, true), s, internal::sql_blob_literal("", true, true));
    }
  }
  std::string rules = "INSERT INTO rules VALUES\n";
  std::string blobs = "INSERT INTO expansion_blobs VALUES\n";
  for (std::int64_t r = 0; r < rule_count; ++r) {
    const std::string uuid = uuid_literal(random_uuid());
    for (int v = 0; v < versions; ++v) {
      // Both the version and the rule number are in the text, so each rule version has a hash of
      // its own and the blob rows never collide. Rules are dealt out in turn: with 100 sets, rule
      // 250 goes to set 50.
      const std::string expansion = fmt::format("Kind regards,\nversion {} of the text of rule {} in set {}.", v, r,
                                                r % set_count);
      const std::string sha = internal::sql_blob_literal(to_bytes(sha256(expansion)), false, false);
      const bool first = r + v == 0;
      rules += fmt::format("{}({},{},1700000000000,'',{},{},'text/plain','text/plain',{},'ab{}',{},{},"
                           "'[\"case_match\"]',1,0)",
                           first ? "" : ",\n", uuid, 1700000000000 + v, uuid_literal(host),
                           uuid_literal(sets[r % set_count]), internal::sql_blob_literal("", true, true), r, sha, r);
      blobs += fmt::format("{}({},{},{},{})", first ? "" : ",\n", sha, 1700000000000 + v, expansion.size(),
                           internal::sql_base64_literal(zstd_compress(expansion), true, false));
    }
  }
  // The three inserts go into one transaction, which spares a commit for each. The handle is moved
  // in and handed back; an empty one means failure, and the process stops rather than measure a
  // database without its rows.
  const std::string statements[] = {sql + ";", rules + ";", blobs + ";"};
  db = internal::run_transaction(std::move(db), statements, {});
  if (!db) std::abort();
  return cache[rule_count] = dir;
}

// Keeps messages below the warning level out of the measured time and the output.
void quiet() { logger().set_level(spdlog::level::warn); }

void BM_ForcedBackup(benchmark::State& state) {
  quiet();
  const fs::path& source = database_of(state.range(0));
  const fs::path backups = source.parent_path() / "backups";
  // The library may call this function several times while it settles the iteration count, and t
  // starts from the same second each time. Folders left by the previous call would then bear the
  // names of the new backups.
  fs::remove_all(backups);
  fs::create_directories(backups);
  // One second apart, so every forced backup gets a folder of its own.
  time_point t = from_utc_backup_time_stamp_str("2026-03-01T08-15-00Z");
  for (auto _ : state) {
    // Opened inside the timed loop, because the sqlite3 tool also opens the file anew for every
    // backup.
    const database_handle db = open_database(source, false);
    if (!internal::cleanup_and_create_backup_database(db, true, backups, t)) state.SkipWithError("backup failed");
    t += std::chrono::seconds(1);
  }
  // Items are rules, not rows: a 10,000-rule database counts as 10,000 although it holds five
  // versions of each.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BackupSqliteCli(benchmark::State& state) {
  const fs::path& source = database_of(state.range(0));
  const fs::path target = source.parent_path() / "cli-backup.qldb";
  // The double quotes pass .backup and its target to sqlite3 as one argument; the single quotes
  // keep the paths whole. The measured time includes starting the shell and the tool.
  const std::string command =
      fmt::format("sqlite3 '{}' \".backup '{}'\"", internal::database_file_path(source).string(), target.string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Two synced databases of this host, fresh copies of the source before every purge.
std::vector<fs::path> fresh_copies(const fs::path& source, const char* label) {
  std::vector<fs::path> dirs;
  for (int i = 0; i < 2; ++i) {
    const fs::path dir = source.parent_path() / fmt::format("{}-{}", label, i);
    // The copy of the last iteration has already been purged, and copy_file without options fails
    // if its target exists, so the folder is emptied first. The label keeps the copies of the two
    // purge benchmarks apart.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(internal::database_file_path(source), internal::database_file_path(dir));
    dirs.push_back(dir);
  }
  return dirs;
}

void BM_PurgeTwoDatabases(benchmark::State& state) {
  quiet();
  const fs::path& source = database_of(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const auto dirs = fresh_copies(source, "purge");
    state.ResumeTiming();
    for (const fs::path& dir : dirs) {
      database_handle db = open_database(dir, false);
      if (!delete_all_outdated_entries(std::move(db))) state.SkipWithError("purge failed");
    }
  }
  // Twice the rule count, as every iteration purges two copies.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_PurgeTwoDatabasesSqliteCli(benchmark::State& state) {
  const fs::path& source = database_of(state.range(0));
  // The statements the purge runs, in its two transactions.
  std::string script = "BEGIN IMMEDIATE;\n";
  for (const char* table : {"sets", "rules", "hosts", "subscriptions", "variables", "extensions"}) {
    // The window finds the newest timestamp per UUID, and rows older than it go. Of versions + 0
    // to + 4, the one at + 4 stays; rows that tie for newest would all stay.
    script += fmt::format(
        "DELETE FROM {0}\nWHERE rowid IN (SELECT rowid FROM (SELECT rowid, timestamp, max(timestamp) OVER "
        "(PARTITION BY uuid) AS newest FROM {0}) WHERE timestamp < newest);\n",
        table);
  }
  // Blobs come second because the hash of an old version is unreferenced only once its rule row is
  // gone. With 10,000 rules, 50,000 blobs shrink to 10,000. The timestamp condition spares blobs
  // newer than the newest rule.
  script += "COMMIT;\nBEGIN IMMEDIATE;\nDELETE FROM expansion_blobs\nWHERE sha NOT IN (SELECT expansion_sha FROM "
            "rules WHERE deleted == 0)\nAND timestamp <= (SELECT max(timestamp) FROM rules);\nCOMMIT;\n";
  const fs::path script_file = source.parent_path() / "purge.sql";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before sqlite3 reads it.
  std::ofstream(script_file) << script;
  for (auto _ : state) {
    state.PauseTiming();
    const auto dirs = fresh_copies(source, "cli-purge");
    state.ResumeTiming();
    for (const fs::path& dir : dirs) {
      const std::string command =
          fmt::format("sqlite3 '{}' < '{}'", internal::database_file_path(dir).string(), script_file.string());
      if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// Real time is used throughout because the work of the sqlite3 child process does not show in this
// process's own CPU time.
BENCHMARK(BM_ForcedBackup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupSqliteCli)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PurgeTwoDatabases)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PurgeTwoDatabasesSqliteCli)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
