// What marks a database file as ours: its name in the directory, the application id and the
// packed version in its header.

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBSchemaConnection.h"

namespace quillomat {

// One byte per part: schema lowest, then write, then read. Schema 2, write 1, read 1 packs to 2 +
// 256 + 65536 = 65794. The top byte stays 0, so the value fits the signed 32-bit user_version.
std::uint32_t pack_database_version(const database_version& version) {
  return std::uint32_t{version.schema} | std::uint32_t{version.write} << 8 | std::uint32_t{version.read} << 16;
}

// The second value comes from bits 16 to 23 and the third from bits 8 to 15, so 0x010203 gives {3,
// 1, 2}: the initialiser order is not the byte order. Bits 24 to 31 are dropped.
database_version unpack_database_version(std::uint32_t packed) {
  return {static_cast<std::uint8_t>(packed & 0xFF), static_cast<std::uint8_t>((packed >> 16) & 0xFF),
          static_cast<std::uint8_t>((packed >> 8) & 0xFF)};
}

namespace internal {

namespace {

// A failed read gives 0, the same as a header field that was not set; only the log tells the two
// apart.
std::uint32_t read_pragma(const database_handle& db, const char* sql, bool error_level) {
  std::uint32_t value = 0;
  const int rc = sqlite3_exec(db.get(), sql, &sqlite_to_integer_callback<std::uint32_t>, &value, nullptr);
  if (rc != SQLITE_OK) {
    if (error_level) {
      QLOG_ERROR("sqlite3_exec {} {} failed with error: {}", database_main_file_name(db), sql, sqlite3_errstr(rc));
    } else {
      QLOG_DEBUG("sqlite3_exec {} {} failed with error: {}", database_main_file_name(db), sql, sqlite3_errstr(rc));
    }
    return 0;
  }
  return value;
}

// Takes the handle over: on failure the connection is closed here and the caller gets an empty
// handle.
database_handle write_pragma(database_handle db, const std::string& sql) {
  const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_exec {} {} failed with error: {}", database_main_file_name(db), sql, sqlite3_errstr(rc));
    return {};
  }
  return db;
}

}  // namespace

std::filesystem::path database_file_path(const std::filesystem::path& directory) {
  return directory / database_file_name;
}

std::int32_t get_database_id(const database_handle& db) {
  return static_cast<std::int32_t>(read_pragma(db, "PRAGMA application_id;", false));
}

database_handle set_database_id(database_handle db, std::uint32_t id) {
  return write_pragma(std::move(db), fmt::format("PRAGMA application_id = {};", id));
}

database_version get_database_version(const database_handle& db) {
  return unpack_database_version(read_pragma(db, "PRAGMA user_version;", true));
}

// Reads one header field, so configure_connection is left out. The flags hold no CREATE: a missing
// file fails to open instead of being made.
database_version get_database_version(const std::filesystem::path& file) {
  database_handle db = open_connection(file, open_read_only_plain_flags);
  if (!db) return {};
  // A writer of another process holds the lock only briefly; without waiting, its file would
  // read as version 0.0.0.
  sqlite3_busy_timeout(db.get(), 1000);
  return get_database_version(db);
}

database_handle set_database_version(database_handle db, const database_version& version) {
  return write_pragma(std::move(db), fmt::format("PRAGMA user_version = {};", pack_database_version(version)));
}

}  // namespace internal

}  // namespace quillomat
