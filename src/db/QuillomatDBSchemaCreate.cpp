// Creation of a database file: made whole under a temporary name, then linked into place.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBSchemaConnection.h"

namespace quillomat {

using namespace internal;

namespace {

// A new database file appears whole: it is made with its id and tables under a temporary name
// and linked into place, so a process killed while creating it leaves no empty or half-made
// file that readers and other hosts would refuse. False when it could not be made; an existing
// file (another host may have made it meanwhile) is left as it is.
bool create_database_file(const std::filesystem::path& file) {
  const auto temporary = file.parent_path() / (file.filename().string() + ".new-" + to_string(random_uuid()));
  bool made = false;
  {
    database_handle db = open_connection(temporary, open_create_flags);
    if (db) db = configure_connection(std::move(db));
    if (db) db = set_database_id(std::move(db), database_application_id);
    if (db) db = setup_database_schema(std::move(db));
    made = db != nullptr;
  }
  bool linked = made && ::link(temporary.c_str(), file.c_str()) == 0;
  if (made && !linked && errno != EEXIST) QLOG_ERROR("cannot create {}: {}", file, std::strerror(errno));
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
  std::filesystem::remove(temporary.string() + "-journal", ec);
  return linked;
}

}  // namespace

database_handle create_database(const std::filesystem::path& directory) {
  const auto file = database_file_path(directory);
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
    create_database_file(file);
  return setup_database_schema(create_empty_database(directory));
}

database_handle create_empty_database(const std::filesystem::path& directory) {
  const auto file = database_file_path(directory);
  database_handle db = open_connection(file, open_create_flags);
  if (!db) return {};
  db = configure_connection(std::move(db));
  if (!db) return {};
  // Another host may be writing the file: wait for its lock rather than fail at once.
  sqlite3_busy_timeout(db.get(), 1000);
  if (!has_plain_tables(db)) return {};
  // Only a file that lacks our id gets its header written; one that has it may be in use.
  if (static_cast<std::uint32_t>(get_database_id(db)) == database_application_id) return db;
  return set_database_id(std::move(db), database_application_id);
}

}  // namespace quillomat
