// Opening an existing database: refused when it is locked, foreign or of a version this
// library does not read (or write).

#include <cstdint>

#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBSchemaConnection.h"

namespace quillomat {

using namespace internal;

database_handle open_database(const std::filesystem::path& directory, bool read_only) {
  const auto file = database_file_path(directory);
  const int flags =
      (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE;
  database_handle db = open_connection(file, flags);
  if (!db) return {};
  db = configure_connection(std::move(db));
  if (!db) return {};
  // Another process may hold a lock: wait for it, and report a lock as a lock rather than as a
  // foreign file.
  sqlite3_busy_timeout(db.get(), 1000);
  std::uint32_t id = 0;
  const int rc =
      sqlite3_exec(db.get(), "PRAGMA application_id;", &sqlite_to_integer_callback<std::uint32_t>, &id, nullptr);
  if (is_busy_or_locked(rc)) {
    QLOG_ERROR("{} is locked by another connection: {}", file, sqlite3_errstr(rc));
    note_storage_error(fmt::format("{} is locked by another connection: {}", file.string(), sqlite3_errstr(rc)));
    return {};
  }
  if (id != database_application_id) {
    QLOG_ERROR("{} unsupported application_id {} (expected {})", file, id, database_application_id);
    return {};
  }
  const database_version version = get_database_version(db);
  if (read_only && version.read != 1) {
    QLOG_ERROR("{} unsupported read schema version {} (expected {})", file, version.read, 1);
    return {};
  }
  if (!read_only && version.write != 1) {
    QLOG_ERROR("{} unsupported write schema version {} (expected {})", file, version.write, 1);
    return {};
  }
  if (!has_plain_tables(db)) return {};
  return db;
}

}  // namespace quillomat
