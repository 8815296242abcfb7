// The parts of the generic query that do not depend on the record type: the COUNT, the
// integer callback, the classification of results and their log lines.

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "db/QuillomatDBInternal.h"

namespace quillomat::internal {

// Parses the text of a one-column row handed over by sqlite3_exec into the integer that `argument`
// points to. Returning 0 lets the statement go on, so text that does not parse leaves 0 in the
// target without failing the query; a nonzero return makes sqlite3_exec end with SQLITE_ABORT.
template <typename I>
int sqlite_to_integer_callback(void* argument, int columns, char** texts, char** names) {
  I& target = *static_cast<I*>(argument);
  if (columns != 1) {
    target = 0;
    return 0;
  }
  try {
    // SQLite passes NULL as a null pointer. It becomes empty text here, which from_chars rejects
    // as invalid_argument, so a NULL is logged and read as 0.
    const char* text = texts[0] != nullptr ? texts[0] : "";
    const char* end = text + std::strlen(text);
    I value = 0;
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || (end != text && (*text == '+' || *text == '-'))) {
      const std::errc condition = ec != std::errc() ? ec : std::errc::invalid_argument;
      QLOG_ERROR("column {} value '{}' conversion error: {}", names[0] != nullptr ? names[0] : "", text,
                 std::make_error_code(condition).message());
      target = 0;
      return 0;
    }
    target = value;
  } catch (const std::exception& e) {
    QLOG_ERROR("sqlite_to_integer_callback failed with error: {}", e.what());
    return 1;
  }
  return 0;
}

template int sqlite_to_integer_callback<std::uint32_t>(void*, int, char**, char**);
template int sqlite_to_integer_callback<std::uint64_t>(void*, int, char**, char**);

namespace {
// Both values belong to the calling thread: a watch sees the failures noted on its own thread and
// has to be made and asked on the same one.
thread_local std::uint64_t failed_queries = 0;
thread_local int last_failure_code = SQLITE_OK;
}  // namespace

void note_query_failure(int code) {
  ++failed_queries;
  last_failure_code = code;
}

query_failure_watch::query_failure_watch() : start_(failed_queries) {}
bool query_failure_watch::failed() const { return failed_queries != start_; }
// Gives the thread's latest failure even when that came before this watch was made, so ask
// failed() first.
int query_failure_watch::last_code() const { return last_failure_code; }

bool is_busy_or_locked(int code) {
  // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF is 5, which is SQLITE_BUSY.
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// SQLITE_ERROR covers many faults, so the message text has to decide. It describes the latest call
// on this connection, so ask before another call replaces it.
bool is_no_such_table(const database_handle& db, int code) {
  return code == SQLITE_ERROR && std::strstr(sqlite3_errmsg(db.get()), "no such table") != nullptr;
}

int exec_count(const database_handle& db, const std::string& count_sql, std::uint64_t& count) {
  return sqlite3_exec(db.get(), count_sql.c_str(), &sqlite_to_integer_callback<std::uint64_t>, &count, nullptr);
}

// A busy or locked count passes as ok and a missing table gets its own outcome; neither raises the
// failure counter, which moves just before `failed` is returned.
query_outcome classify_count(const database_handle& db, int code, const std::string& count_sql) {
  if (code == SQLITE_OK) return query_outcome::ok;
  const auto name = database_main_file_name(db);
  if (is_busy_or_locked(code)) {
    // Only the reservation is lost; the SELECT still runs.
    QLOG_WARN("sqlite3_exec {} count records failed with error {}: {} ({})", name, code, sqlite3_errstr(code),
              sqlite3_errmsg(db.get()));
    return query_outcome::ok;
  }
  if (is_no_such_table(db, code)) {
    QLOG_DEBUG("sqlite3_exec {} {} failed with no such table", name, count_sql);
    return query_outcome::no_table;
  }
  QLOG_ERROR("sqlite3_exec {} {} failed with error {}: {} ({})", name, count_sql, code, sqlite3_errstr(code),
             sqlite3_errmsg(db.get()));
  note_query_failure(code);
  return query_outcome::failed;
}

void log_select_no_table(const database_handle& db, const std::string& sql) {
  QLOG_DEBUG("sqlite3_exec {} {} failed with no such table", database_main_file_name(db), sql);
}

void log_select_busy(const database_handle& db, const std::string& sql, int attempt, int code) {
  QLOG_WARN("sqlite3_exec {} {} trial {} failed with error {}: {} ({})", database_main_file_name(db), sql, attempt,
            code, sqlite3_errstr(code), sqlite3_errmsg(db.get()));
}

void log_select_failed(const database_handle& db, const std::string& sql, int code) {
  // Counted here, unlike in the busy and no-table variants, so that a query_failure_watch notices
  // a SELECT that was given up.
  note_query_failure(code);
  QLOG_ERROR("sqlite3_exec {} {} failed with error {}: {} ({})", database_main_file_name(db), sql, code,
             sqlite3_errstr(code), sqlite3_errmsg(db.get()));
}

}  // namespace quillomat::internal
