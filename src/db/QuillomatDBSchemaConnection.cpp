// Connection set-up: the open through the regular-files VFS and the options and functions
// every connection gets.

#include <array>
#include <string>

#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBSchemaConnection.h"

namespace quillomat {

namespace internal {

database_handle open_connection(const std::filesystem::path& file, int flags) {
  if (!database_files_are_regular(file)) return {};
  sqlite3* raw = nullptr;
  const std::string name = path_to_generic_utf8(file);
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, regular_files_vfs());
  // Wrapped before rc is looked at: sqlite3_open_v2 usually hands back a connection even when it
  // fails, and that one has to be closed too. The early return below does so through the handle.
  database_handle db(raw);
  if (rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_open {} failed with error: {}", file, sqlite3_errstr(rc));
    return {};
  }
  return db;
}

database_handle configure_connection(database_handle db) {
  const auto file = database_main_file_name(db);
  // Switched off in turn. Without the DQS pair, a misspelt double-quoted column name is an error
  // rather than a string literal; without TRUSTED_SCHEMA, views and triggers stored in the file
  // cannot call application-defined functions that are not marked innocuous.
  const std::array<int, 3> options{SQLITE_DBCONFIG_DQS_DDL, SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_TRUSTED_SCHEMA};
  for (const int option : options) {
    const int rc = sqlite3_db_config(db.get(), option, 0, nullptr);
    if (rc != SQLITE_OK) {
      QLOG_ERROR("sqlite3_db_config {} failed with error: {}", file, sqlite3_errstr(rc));
      return {};
    }
  }
  const int rc = register_extension_functions(db.get());
  if (rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_db_config {} failed with error: {}", file, sqlite3_errstr(rc));
    return {};
  }
  return db;
}

}  // namespace internal

}  // namespace quillomat
