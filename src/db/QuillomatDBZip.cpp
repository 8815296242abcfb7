// Zip archives through SQLite's zipfile table on a connection of their own. The path or the
// archive's bytes are bound as the query's parameter, so no text of theirs becomes SQL.

#include "db/QuillomatDBZip.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "foundation/Logger.h"

extern "C" int sqlite3_zipfile_init(sqlite3* db, char** error, const sqlite3_api_routines* api);

namespace quillomat {

namespace {

constexpr std::string_view entries_query = "SELECT name, mode, mtime, sz, data FROM zipfile(?1)";

struct connection_closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct statement_finalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

std::optional<std::uint32_t> column_u32(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
  const sqlite3_int64 value = sqlite3_column_int64(statement, column);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string column_bytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

int bind_argument(sqlite3_stmt* statement, const zip_query_argument& argument) {
  if (argument.type == zip_query_argument::kind::blob) {
    // zipfile() takes a zero-length blob for an empty archive as well.
    return sqlite3_bind_blob64(statement, 1, argument.value.empty() ? "" : argument.value.data(),
                               argument.value.size(), SQLITE_STATIC);
  }
  return sqlite3_bind_text64(statement, 1, argument.value.data(), argument.value.size(), SQLITE_STATIC,
                             SQLITE_UTF8);
}

}  // namespace

zip_entry_list get_zip_file_entries(std::string_view query, zip_query_argument argument) {
  sqlite3* raw = nullptr;
  const int open_rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, connection_closer> db(raw);
  if (open_rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_open :memory: failed with error: {}", sqlite3_errstr(open_rc));
    return {};
  }
  if (const int rc = sqlite3_zipfile_init(db.get(), nullptr, nullptr); rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_zipfile_init failed with error: {}", sqlite3_errstr(rc));
    return {};
  }

  sqlite3_stmt* raw_statement = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), query.data(), static_cast<int>(query.size()), &raw_statement, nullptr);
  std::unique_ptr<sqlite3_stmt, statement_finalizer> statement(raw_statement);
  if (rc == SQLITE_OK && statement == nullptr) {
    QLOG_ERROR("sqlite3_exec {} failed with error: the query holds no statement", query);
    return {};
  }
  if (rc == SQLITE_OK) rc = bind_argument(statement.get(), argument);
  if (rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_exec {} failed with error: {}", query, sqlite3_errmsg(db.get()));
    return {};
  }

  zip_entry_list entries;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    QuillomatZipEntry entry;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    entry.name = name != nullptr ? name : "";
    const auto mode = column_u32(statement.get(), 1);
    const auto mtime = column_u32(statement.get(), 2);
    const auto sz = column_u32(statement.get(), 3);
    if (!mode || !mtime || !sz) {
      QLOG_ERROR("sqlite3_exec {} failed with error: entry '{}' has a mode, time or size beyond 32 bits", query,
                 entry.name);
      return {};
    }
    entry.mode = *mode;
    entry.mtime = *mtime;
    entry.sz = *sz;
    entry.data = column_bytes(statement.get(), 4);
    entries.push_back(std::move(entry));
  }
  if (rc != SQLITE_DONE) {
    QLOG_ERROR("sqlite3_exec {} failed with error: {}", query, sqlite3_errmsg(db.get()));
    return {};
  }
  return entries;
}

namespace internal {

zip_entry_list list_zip_file_entries(const std::filesystem::path& path) {
  const std::string text = path.string();
  return get_zip_file_entries(entries_query, {zip_query_argument::kind::text, text});
}

zip_entry_list list_zip_data_entries(std::string_view archive) {
  return get_zip_file_entries(entries_query, {zip_query_argument::kind::blob, archive});
}

}  // namespace internal

}  // namespace quillomat
