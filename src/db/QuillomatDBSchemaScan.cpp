// The databases of a directory: the scan of its host folders, and the removal and touch that
// change what the next scan finds.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <boost/container_hash/hash.hpp>

#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBSaveCache.h"
#include "db/QuillomatDBSchemaConnection.h"

namespace quillomat {

// Hashes the address of the uuid, not its bytes. That works only while equal uuids share one
// interned object; otherwise equal entries could land in different buckets. The value also changes
// between runs, so it must not be stored.
std::size_t database_info_hash::operator()(const database_info& info) const noexcept {
  std::size_t seed = std::hash<const void*>{}(&info.uuid.get());
  boost::hash_combine(seed, std::filesystem::hash_value(info.path));
  return seed;
}

using namespace internal;

db_result<database_info> get_database_info(const std::filesystem::path& directory) {
  const std::string leaf = directory.filename().string();
  if (!is_uuid_str(leaf)) {
    QLOG_WARN("ignoring directory {}", directory);
    return db_error::unavailable;
  }
  // Taken from the name as given, before links are resolved: a link named with a uuid keeps that
  // uuid whatever its target is called.
  const interned_uuid uuid = uuid_from_str(leaf);
  // SQLite reports its files with links resolved; the scan names them the same way.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(directory, ec);
  if (ec) path = directory;
  const auto file = database_file_path(path);
  // Both keep these defaults when the open fails, so the one test after the block covers an
  // unreadable file, a foreign one and one whose schema was not set up.
  std::uint32_t id = 0;
  database_version version{};
  {
    // One connection for both: each open reads the schema again, which a save pays for.
    database_handle db = open_connection(file, open_read_only_plain_flags);
    if (db) {
      // As in open_database: a file locked by another process is not taken for a foreign one.
      sqlite3_busy_timeout(db.get(), 1000);
      id = static_cast<std::uint32_t>(get_database_id(db));
    }
    if (db && id == database_application_id) version = get_database_version(db);
  }
  if (id != database_application_id || version.schema == 0) {
    QLOG_WARN("ignoring a missing or invalid file {}", file);
    return db_error::missing;
  }
  const auto last_write = std::filesystem::last_write_time(file, ec);
  if (ec) {
    QLOG_WARN("cannot read last_write_time {}: {}", file, ec.message());
    return db_error::missing;
  }
  return database_info{uuid, path, last_write, version};
}

// A directory that cannot be opened gives an empty set, but an error during the walk throws, so a
// partial list is not taken for the whole. A folder without a usable database is only counted and
// skipped.
database_info_set enumerate_quillomat_databases(const std::filesystem::path& directory) {
  database_info_set result;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) {
    QLOG_WARN("directory_iterator {} failed with error {}", directory, ec.value());
    return result;
  }
  std::size_t skipped = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw std::filesystem::filesystem_error("directory_iterator::operator++", directory, ec);
    const bool is_directory = it->is_directory(ec);
    if (ec) throw std::filesystem::filesystem_error("directory_entry::status", it->path(), ec);
    if (!is_directory) continue;
    auto info = get_database_info(it->path());
    if (info) {
      result.insert(std::move(info.value()));
    } else {
      ++skipped;
    }
  }
  // A failed increment can leave the iterator at the end, which stops the loop before the check
  // inside it runs.
  if (ec) throw std::filesystem::filesystem_error("directory_iterator::operator++", directory, ec);
  if (skipped > 0) QLOG_WARN("skipped {} missing or invalid database(s) while scanning {}", skipped, directory);
  QLOG_DEBUG("scanned {} database file(s) in {}", result.size(), directory);
  return result;
}

// True also when there was nothing to delete, so a repeated call succeeds. Only the database file
// goes; its directory stays.
bool delete_database(const std::filesystem::path& directory) {
  const auto file = database_file_path(directory);
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // status() may set ec for a file that is merely absent, so that case is let through before
  // throwing.
  if (ec && status.type() != std::filesystem::file_type::not_found) {
    throw std::filesystem::filesystem_error("status", file, ec);
  }
  if (status.type() != std::filesystem::file_type::regular) return true;
  std::filesystem::remove(file, ec);
  if (ec) {
    QLOG_ERROR("delete database file {} failed with error {}", file, ec.value());
    return false;
  }
  // Another process may have made the file again since the removal; success is reported only if it
  // is gone now.
  const bool exists = std::filesystem::exists(file, ec);
  if (ec) {
    QLOG_ERROR("deleted database file {} existence test failed with error {}", file, ec.value());
    return false;
  }
  return !exists;
}

bool touch_database(const std::filesystem::path& directory) {
  const auto now = std::filesystem::file_time_type::clock::now();
  bool ok = true;
  std::error_code ec;
  // A touch changes no content: what the save cache knows of the file stays true.
  const auto before = read_database_file_key(database_file_path(directory));
  // The destructor runs on return, after both time stamps are set, so the second key describes the
  // touched file. Held versions are carried over only if the change counter and size are
  // unchanged; a difference means someone wrote to the file in between. carry_over is declared
  // after before, so the reference is still valid then.
  struct carry {
    const std::filesystem::path file;
    const std::optional<database_file_key>& before;
    ~carry() {
      if (!before) return;
      if (const auto after = read_database_file_key(file);
          after && after->change_counter == before->change_counter && after->size == before->size)
        carry_held_versions(file, *before, *after);
    }
  } carry_over{database_file_path(directory), before};
  // A failure here does not stop the file from being touched; the result is true only if both
  // succeed.
  std::filesystem::last_write_time(directory, now, ec);
  if (ec) {
    QLOG_ERROR("touch database directory {} failed with error {}", directory, ec.value());
    ok = false;
  }
  const auto file = database_file_path(directory);
  std::filesystem::last_write_time(file, now, ec);
  if (ec) {
    QLOG_ERROR("touch database file {} failed with error {}", file, ec.value());
    ok = false;
  }
  return ok;
}

}  // namespace quillomat
