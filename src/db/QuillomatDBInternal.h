#pragma once
// The machinery behind QuillomatDB.h: connection set-up, the write transaction, literals and
// column extractors, the generic query with its row callbacks, and the record readers.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/container_hash/hash.hpp>
#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/url/url.hpp>
#include <fmt/std.h>
#include <sqlite3.h>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBCoreServices.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONStringLists.h"

namespace quillomat {

// One result column's name and text, as views into SQLite's buffers for the current row.
using db_record_key = std::string_view;
using db_record_value = std::string_view;

namespace internal {

struct db_record_key_hash {
  std::size_t operator()(std::string_view key) const noexcept {
    return boost::hash_range(key.begin(), key.end());
  }
};

// One row: column name -> column text; the leftmost column of a name wins.
using db_record = boost::unordered_flat_map<db_record_key, db_record_value, db_record_key_hash>;

// ---- files and connections ----

std::filesystem::path database_file_path(const std::filesystem::path& directory);
// The file of the connection's "main" schema; empty for an empty handle.
std::filesystem::path database_main_file_name(const database_handle& db);
database_handle configure_connection(database_handle db);
std::int32_t get_database_id(const database_handle& db);
database_handle set_database_id(database_handle db, std::uint32_t id);
database_version get_database_version(const database_handle& db);
database_version get_database_version(const std::filesystem::path& file);
database_handle set_database_version(database_handle db, const database_version& version);
// The CREATE TABLE and CREATE INDEX texts of the tables, in creation order.
std::span<const std::string> schema_statements();
std::string_view schema_migration_statement();

// ---- files from outside ----

// True for a regular file (a link is not followed) or nothing at the path; else the reason.
bool is_regular_file_or_missing(const std::filesystem::path& path, std::string& reason);
// The database file and its journal, WAL and shared-memory files are each regular or missing;
// a warning names the first that is not.
bool database_files_are_regular(const std::filesystem::path& file);
// The name of the VFS that opens database and journal files only when they are regular files;
// nullptr when it could not be registered.
const char* regular_files_vfs();
// The tables are plain tables and the database has no trigger; a warning says what is not.
bool has_plain_tables(const database_handle& db);

// What PRAGMA quick_check finds wrong with the database; nothing when it passes.
std::optional<std::string> database_damage(const database_handle& db);

// Bounds the statements run on the connection while it lives: past the limit they are
// interrupted and fail. The handle must outlive it.
class load_time_limit {
 public:
  explicit load_time_limit(const database_handle& db);
  ~load_time_limit();
  load_time_limit(const load_time_limit&) = delete;
  load_time_limit& operator=(const load_time_limit&) = delete;

 private:
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};
// How long one load from a synced database may take (30 s unless set).
std::chrono::milliseconds synced_load_time_limit();
void set_synced_load_time_limit(std::chrono::milliseconds limit);

// Counts the queries of this thread that failed (not a missing table), so that a load can
// tell a database it could not read, damaged or interrupted, from an empty one.
class query_failure_watch {
 public:
  query_failure_watch();
  bool failed() const;
  // The SQLite code of the latest failure on this thread.
  int last_code() const;

 private:
  std::uint64_t start_;
};
void note_query_failure(int code);

// Registers base64(), uuid, regexp, sha and our json_valid on a connection; 0 or an SQLite code.
int register_extension_functions(sqlite3* db);

// ---- scripts and literals ----

// Runs the statements between BEGIN IMMEDIATE and COMMIT with the files attached read-only
// as qldb0, qldb1, ...; busy or locked runs are retried from a clean connection state.
database_handle run_transaction(database_handle db, std::span<const std::string_view> statements,
                                std::span<const std::filesystem::path> attachments);
database_handle run_transaction(database_handle db, std::span<const std::string> statements,
                                std::span<const std::filesystem::path> attachments);
std::string attach_uri(const std::filesystem::path& file, bool read_only);
// Keeps the reason of a failed write for last_storage_error().
void note_storage_error(std::string message);

// A text literal; throws std::invalid_argument for a text that SQL text cannot carry as it is
// (a NUL byte or invalid UTF-8), so such a value never reaches a script.
std::string sql_text_literal(std::string_view text);
// True when sql_text_literal accepts the text.
bool sql_text_storable(std::string_view text);
// A literal that SQLite reads back as the same double: the digits of an integer below 2^53,
// else the exact value as "(CAST(m AS REAL)/2^a/2^b...)" or "*" (SQLite's decimal reading is
// not correctly rounded). Throws std::invalid_argument for NaN and infinities.
std::string sql_real_literal(double value);
// X'..' of the bytes, compressed and then scrambled as asked.
std::string sql_blob_literal(std::string_view bytes, bool scramble, bool compress);
// base64('..') of the bytes, for long data (a third larger instead of twice as large).
std::string sql_base64_literal(std::string_view bytes, bool scramble, bool compress);

// ---- extractors ----

// The bytes of a blob literal ('..', X'..' or base64 text).
db_result<std::string> sqlite_from_blob_literal(std::string_view text);

template <typename T>
T extract_integer(const db_record& record, std::string_view key, T default_value);
extern template std::uint8_t extract_integer<std::uint8_t>(const db_record&, std::string_view, std::uint8_t);
extern template std::uint32_t extract_integer<std::uint32_t>(const db_record&, std::string_view, std::uint32_t);
extern template std::uint64_t extract_integer<std::uint64_t>(const db_record&, std::string_view, std::uint64_t);

double extract_floating_point(const db_record& record, std::string_view key, double default_value);
time_point extract_time_stamp(const db_record& record, std::string_view key, time_point default_value);
interned_uuid extract_blob_uuid(const db_record& record, std::string_view key, interned_uuid default_value);
sha256_digest extract_blob_sha(const db_record& record, std::string_view key, sha256_digest default_value);
std::string extract_blob_string(const db_record& record, std::string_view key, bool scrambled, bool compressed);
std::string extract_string(const db_record& record, std::string_view key, std::string_view default_value);
string_map extract_json_map(const db_record& record, string_pool& pool, std::string_view key,
                            string_map default_value);
string_list extract_json_list(const db_record& record, string_pool& pool, std::string_view key,
                              string_list default_value);
// Throws std::invalid_argument for a non-empty text that is no URL.
boost::urls::url extract_url(const db_record& record, std::string_view key, boost::urls::url default_value);

using bool_map = boost::container::flat_map<std::string, bool>;
using json_bool_converter = std::function<bool(const boost::json::value&)>;
// The sets' "applications" column: an object of name -> bool, or an array of names (true).
bool_map extract_json_bool_map(const db_record& record, const json_bool_converter& converter,
                               std::string_view key, bool_map default_value);

// ---- the generic query ----

template <typename T>
struct select_records_context {
  db_record row;
  boost::container::small_vector<T, 4> records;
  std::function<T(const db_record&)> reader;
};

template <typename I>
int sqlite_to_integer_callback(void* argument, int columns, char** texts, char** names);
extern template int sqlite_to_integer_callback<std::uint32_t>(void*, int, char**, char**);
extern template int sqlite_to_integer_callback<std::uint64_t>(void*, int, char**, char**);

template <typename T>
int sqlite_select_records_callback(void* argument, int columns, char** texts, char** names) {
  auto& context = *static_cast<select_records_context<T>*>(argument);
  context.row.clear();
  try {
    for (int i = 0; i < columns; ++i) {
      const db_record_key key = names[i] != nullptr ? db_record_key(names[i]) : db_record_key();
      const db_record_value value = texts[i] != nullptr ? db_record_value(texts[i]) : db_record_value();
      context.row.emplace(key, value);
    }
    if (context.row.empty()) return 0;
    context.records.push_back(context.reader(context.row));
  } catch (const std::exception& e) {
    QLOG_ERROR("sqlite_select_records_callback failed with error: {}", e.what());
    return 1;
  }
  return 0;
}

// What a query run did, for the few callers that must tell a failure from an empty table.
enum class query_outcome : std::uint8_t { ok, no_table, failed };

// The SQLite parts of load_records that do not depend on the record type.
int exec_count(const database_handle& db, const std::string& count_sql, std::uint64_t& count);
query_outcome classify_count(const database_handle& db, int code, const std::string& count_sql);
bool is_busy_or_locked(int code);
bool is_no_such_table(const database_handle& db, int code);
void log_select_no_table(const database_handle& db, const std::string& sql);
void log_select_busy(const database_handle& db, const std::string& sql, int attempt, int code);
void log_select_failed(const database_handle& db, const std::string& sql, int code);

template <typename T>
boost::container::small_vector<T, 4> load_records(const database_handle& db, std::string_view count_sql,
                                                  std::string_view select_sql,
                                                  std::function<T(const db_record&)> reader,
                                                  query_outcome* outcome = nullptr) {
  select_records_context<T> context{{}, {}, std::move(reader)};
  if (outcome != nullptr) *outcome = query_outcome::ok;
  if (!count_sql.empty()) {
    const std::string text(count_sql);
    dump_sql_debug_file("count_records", text);
    std::uint64_t count = 0;
    const int code = exec_count(db, text, count);
    const query_outcome counted = classify_count(db, code, text);
    if (counted != query_outcome::ok) {
      if (outcome != nullptr) *outcome = counted;
      return {};
    }
    if (code == SQLITE_OK && count > context.records.capacity()) context.records.reserve(count);
  }
  if (select_sql.empty()) return {};
  sqlite3_busy_timeout(db.get(), 1000);
  const std::string text(select_sql);
  dump_sql_debug_file("load_records", text);
  int code = SQLITE_OK;
  for (int attempt = 0; attempt < 4; ++attempt) {
    code = sqlite3_exec(db.get(), text.c_str(), &sqlite_select_records_callback<T>, &context, nullptr);
    if (is_no_such_table(db, code)) {
      log_select_no_table(db, text);
      if (outcome != nullptr) *outcome = query_outcome::no_table;
      return {};
    }
    if (!is_busy_or_locked(code)) break;
    log_select_busy(db, text, attempt, code);
    context.records.clear();
  }
  if (code != SQLITE_OK) {
    log_select_failed(db, text, code);
    if (outcome != nullptr) *outcome = query_outcome::failed;
    return {};
  }
  return std::move(context.records);
}

// ---- loading ----

// load_model_metadata that tells a failed query (nothing) from an empty database.
std::optional<QuillomatModelMetaData> load_model_metadata_checked(const database_handle& db,
                                                                  const QuillomatModel& model, bool latest_only);
// The directory of the connection's main file, as loaded rules name it.
std::string rules_database_path(const database_handle& db);
// Those of the digests that the database holds.
digest_set load_blob_shas_among(const database_handle& db, const digest_set& digests);
std::optional<QuillomatBlobMetaData> load_one_blob_metadata_from_database(const database_handle& db,
                                                                          const sha256_digest& sha);
// A rule's expansion data uncompressed, from the model or the rule's database.
db_result<std::string> load_expansion_data_for_rule(const QuillomatRule& rule, const QuillomatModel& model);

// ---- writers ----

std::string sql_values_row(const QuillomatHost& record);
std::string sql_values_row(const QuillomatSet& record);
std::string sql_values_row(const QuillomatRule& record);
std::string sql_values_row(const QuillomatSetSubscription& record);
std::string sql_values_row(const QuillomatVariable& record);
std::string sql_values_row(const QuillomatDataExtension& record);
std::string sql_values_row(const QuillomatSetting& record);
std::string sql_values_row(const QuillomatStats& record);
std::string sql_values_row(const sha256_digest& sha, time_point timestamp, std::uint64_t size, std::string_view data);

// Rows per INSERT: SQLite parses and codes a statement whole before it runs, so one INSERT of
// every row of a large model costs gigabytes while the same rows in statements of this size
// cost a few megabytes.
inline constexpr std::size_t insert_rows_per_statement = 500;

// The INSERTs of a range of records (the values of a map, or a sequence), one statement per
// insert_rows_per_statement rows; empty for none.
template <typename Range>
std::string make_insert_sql_statement(std::string_view head, const Range& records) {
  if (records.empty()) return {};
  std::string statement;
  statement.reserve(head.size() * (1 + records.size() / insert_rows_per_statement) + 1024 * records.size());
  std::size_t rows = 0;
  for (const auto& entry : records) {
    if (rows % insert_rows_per_statement == 0) {
      if (rows != 0) statement += ';';
      statement += head;
    } else {
      statement += ",\n";
    }
    if constexpr (requires { entry.second; }) {
      statement += sql_values_row(entry.second);
    } else {
      statement += sql_values_row(entry);
    }
    ++rows;
  }
  statement += ';';
  return statement;
}

const char* expansion_blobs_head();

struct expansion_blobs_statement {
  // Source databases to attach, as qldb0, qldb1, ...
  boost::container::small_vector<std::filesystem::path, 4> attachments;
  std::string statement;
  // Digests copied from attached sources.
  std::vector<sha256_digest> copied;
  // Rules whose data could be found neither in memory nor in a readable source database.
  std::vector<std::string> unavailable;
};

// The expansion data that the target (holding the digests in stored) lacks, from the model or
// copied from each rule's database; stored gains every digest written.
expansion_blobs_statement make_expansion_blobs_insert_sql_statement(std::string_view head, const QuillomatModel& model,
                                                                    digest_set& stored, std::size_t limit);

// ---- backups ----

// Rotates the backups below the local root and makes a new one when due (daily, or forced);
// false, with nothing written, for an empty root.
bool cleanup_and_create_backup_database(const database_handle& source, bool force,
                                        const std::filesystem::path& local_root);
// The same in a given backups folder at a given time.
bool cleanup_and_create_backup_database(const database_handle& source, bool force,
                                        const std::filesystem::path& backups, time_point now);
bool create_backup_database(const database_handle& source, const std::filesystem::path& backups, time_point time);

// ---- readers ----

std::function<QuillomatHost(const db_record&)> host_reader(const QuillomatModel& model);
std::function<QuillomatSet(const db_record&)> set_reader(const QuillomatModel& model);
std::function<QuillomatRule(const db_record&)> rule_reader(const QuillomatModel& model, std::string_view database_path);
std::function<QuillomatSetSubscription(const db_record&)> subscription_reader(const QuillomatModel& model);
std::function<QuillomatVariable(const db_record&)> variable_reader(const QuillomatModel& model);
std::function<QuillomatDataExtension(const db_record&)> extension_reader(const QuillomatModel& model);
std::function<QuillomatSetting(const db_record&)> setting_reader();
std::function<QuillomatStats(const db_record&)> stats_reader();
std::function<interned_uuid(const db_record&)> metadata_reader(QuillomatModelMetaData& metadata);
std::function<std::string(const db_record&)> blob_data_reader(bool decompress);
std::function<QuillomatBlobMetaData(const db_record&)> blob_metadata_reader();
std::function<sha256_digest(const db_record&)> blob_sha_reader();
std::function<std::pair<sha256_digest, QuillomatExpansion>(const db_record&)> expansion_data_reader();

}  // namespace internal
}  // namespace quillomat
