// Database files: identity and packed version, connection set-up, creation, opening under the
// version gates, the schema with its migration, and the directory scan.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBSaveCache.h"

namespace quillomat {

// Lays the version out for user_version with schema in bits 0 to 7, write in 8 to 15 and read in
// 16 to 23. Schema 2, read 1, write 1 packs to 0x010102, which is 65,794. Database files carry
// this layout, so moving a field would make existing ones read wrongly.
std::uint32_t pack_database_version(const database_version& version) {
  return std::uint32_t{version.schema} | std::uint32_t{version.write} << 8 | std::uint32_t{version.read} << 16;
}

// The braces fill schema, read and write in that order, while the packed form has write below
// read, hence the shift by 16 before the shift by 8. A file whose user_version was never set holds
// 0 and unpacks to 0.0.0.
database_version unpack_database_version(std::uint32_t packed) {
  return {static_cast<std::uint8_t>(packed & 0xFF), static_cast<std::uint8_t>((packed >> 16) & 0xFF),
          static_cast<std::uint8_t>((packed >> 8) & 0xFF)};
}

// Hashes the address behind the interned uuid, not its bytes. This relies on equal uuids sharing
// one object, and the result means nothing outside this process. Last write time and version take
// no part, so infos that differ just there get the same hash.
std::size_t database_info_hash::operator()(const database_info& info) const noexcept {
  std::size_t seed = std::hash<const void*>{}(&info.uuid.get());
  boost::hash_combine(seed, std::filesystem::hash_value(info.path));
  return seed;
}

namespace internal {

namespace {

constexpr int open_create_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE;
// Without the create flag, probing a missing file fails instead of leaving an empty one behind.
constexpr int open_read_only_plain_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE;

// Declarations shared by several tables.
constexpr const char* col_uuid = "uuid BLOB NOT NULL CHECK(length(uuid) IS 16)";
constexpr const char* col_timestamp = "timestamp INT NOT NULL CHECK (timestamp >= 0)";
constexpr const char* col_base_timestamp = "base_timestamp INT NOT NULL CHECK (base_timestamp >= 0)";
constexpr const char* col_host_uuid = "host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16)";
constexpr const char* col_enabled = "enabled INTEGER NOT NULL CHECK(enabled IN (0, 1))";
constexpr const char* col_deleted = "deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))";
constexpr const char* col_options = "options TEXT NOT NULL CHECK(json_valid(options))";

// Commas go between declarations and not after the last, which SQLite would reject. STRICT makes
// SQLite enforce the column types and accept just INT, INTEGER, REAL, TEXT, BLOB and ANY, so a
// declaration with another type name makes the CREATE fail. IF NOT EXISTS leaves an existing table
// alone, even where its columns differ.
std::string create_table(std::string_view name, std::initializer_list<const char*> columns) {
  std::string text = "\nCREATE TABLE IF NOT EXISTS ";
  text += name;
  text += "(\n";
  bool first = true;
  for (const char* column : columns) {
    if (!first) text += ",\n";
    first = false;
    text += '\t';
    text += column;
  }
  text += "\n) STRICT;\n";
  return text;
}

std::string create_index(std::string_view statement) { return "\n" + std::string(statement) + "\n"; }

// Nine tables, each followed by the index that needs it. The uuid indexes are not unique, so
// several versions of a record can stand side by side under different time stamps;
// expansion_blobs, by contrast, allows one row per sha. The sets table has no owner_id here
// because schema_migration_statement adds it, and listing it here as well would make that ALTER
// fail on a new file. The array size has to match the list: a larger one would leave empty strings
// at the end.
std::array<std::string, 18> make_schema_statements() {
  return {
      create_table("hosts", {col_uuid, col_timestamp, col_base_timestamp, "name BLOB NOT NULL",
                             "user_name BLOB NOT NULL", "location BLOB NOT NULL", "user_id BLOB NOT NULL",
                             "license_id BLOB NOT NULL", col_enabled, col_deleted}),
      create_index("CREATE INDEX IF NOT EXISTS hosts_idx ON hosts (uuid, timestamp);"),
      create_table("sets",
                   {col_uuid,
                    col_timestamp,
                    col_base_timestamp,
                    "external_id TEXT NOT NULL",
                    col_host_uuid,
                    "name BLOB NOT NULL",
                    "rule_type TEXT NOT NULL",
                    "purpose TEXT NOT NULL",
                    "common_prefix TEXT NOT NULL",
                    "common_suffix TEXT NOT NULL",
                    "feedback_sound TEXT NOT NULL",
                    "description BLOB NOT NULL",
                    "import_timestamp INT NOT NULL CHECK (import_timestamp >= 0)",
                    "publication_timestamp INT NOT NULL CHECK (publication_timestamp >= 0)",
                    "publication_recommended_interval_secs INTEGER NOT NULL CHECK(publication_recommended_interval_secs >= 0)",
                    "keywords TEXT NOT NULL CHECK(json_valid(keywords))",
                    "applications TEXT NOT NULL CHECK(json_valid(applications))",
                    "macros TEXT NOT NULL CHECK(json_valid(macros))",
                    "publication_file_path TEXT NOT NULL",
                    "publication_script_path TEXT NOT NULL",
                    "publication_url TEXT NOT NULL",
                    "rank REAL NOT NULL CHECK(rank >= 0.0)",
                    col_options,
                    col_enabled,
                    col_deleted}),
      create_index("CREATE INDEX IF NOT EXISTS sets_idx ON sets (uuid, timestamp);"),
      create_table("rules", {col_uuid, col_timestamp, col_base_timestamp, "external_id TEXT NOT NULL", col_host_uuid,
                             "set_uuid BLOB NOT NULL CHECK(length(set_uuid) IS 16)", "abbreviation_type TEXT NOT NULL",
                             "expansion_type TEXT NOT NULL", "description BLOB NOT NULL", "abbreviation TEXT NOT NULL",
                             "expansion_sha BLOB NOT NULL CHECK(length(expansion_sha) >= 32)",
                             "rank REAL NOT NULL CHECK(rank >= 0.0)", col_options, col_enabled, col_deleted}),
      create_index("CREATE INDEX IF NOT EXISTS rules_idx ON rules (uuid, timestamp);"),
      create_table("expansion_blobs", {"sha BLOB NOT NULL CHECK(length(sha) >= 32)", col_timestamp,
                                       "size INT NOT NULL CHECK (size >= 0)", "data BLOB NOT NULL"}),
      create_index("CREATE UNIQUE INDEX IF NOT EXISTS expansion_blobs_idx ON expansion_blobs (sha);"),
      create_table("expansion_stats", {"rule_uuid BLOB NOT NULL CHECK(length(rule_uuid) IS 16)",
                                       "rule_timestamp INT NOT NULL CHECK (rule_timestamp >= 0)",
                                       "begin_timestamp INT NOT NULL CHECK (begin_timestamp >= 0)",
                                       "end_timestamp INT NOT NULL CHECK (end_timestamp >= 0)", col_host_uuid,
                                       "expansion_count INTEGER NOT NULL CHECK(expansion_count >= 0)"}),
      create_index("CREATE INDEX IF NOT EXISTS expansion_stats_idx ON expansion_stats (rule_uuid, rule_timestamp);"),
      create_table("subscriptions",
                   {col_uuid,
                    col_timestamp,
                    col_base_timestamp,
                    "external_id TEXT NOT NULL",
                    "set_uuid BLOB NOT NULL CHECK(length(set_uuid) IS 16)",
                    col_host_uuid,
                    "name BLOB NOT NULL",
                    "subscription_url TEXT NOT NULL",
                    "redirection_url TEXT NOT NULL",
                    "publication_timestamp INT NOT NULL CHECK (publication_timestamp >= 0)",
                    "latest_check_timestamp INT NOT NULL CHECK (latest_check_timestamp >= 0)",
                    "recommended_check_interval_secs INTEGER NOT NULL CHECK(recommended_check_interval_secs >= 0)",
                    "check_interval_secs INTEGER NOT NULL CHECK(check_interval_secs >= 0)",
                    "latest_failed_checks_count INTEGER NOT NULL CHECK(latest_failed_checks_count >= 0)",
                    "latest_failed_message TEXT NOT NULL",
                    "latest_failed_timestamp INT NOT NULL CHECK (latest_failed_timestamp >= 0)",
                    col_options,
                    col_enabled,
                    col_deleted}),
      create_index("CREATE INDEX IF NOT EXISTS subscriptions_idx ON subscriptions (uuid, timestamp);"),
      create_table("settings", {col_timestamp, "key TEXT NOT NULL CHECK(length(key) > 0)",
                                "value TEXT NOT NULL CHECK(json_valid(value))"}),
      create_index("CREATE INDEX IF NOT EXISTS settings_idx ON settings (key, timestamp);"),
      create_table("extensions", {col_uuid, col_timestamp, col_base_timestamp, col_host_uuid,
                                  "reference_uuid BLOB NOT NULL CHECK(length(reference_uuid) IS 16)",
                                  "reference_kind TEXT NOT NULL DEFAULT ''", "user_id BLOB NOT NULL",
                                  "key BLOB NOT NULL CHECK(length(key) > 0)", "value BLOB NOT NULL", col_enabled,
                                  col_deleted}),
      create_index("CREATE INDEX IF NOT EXISTS extensions_idx ON extensions (key, timestamp);"),
      create_table("variables", {col_uuid, col_timestamp, col_base_timestamp, col_host_uuid,
                                 "scope TEXT NOT NULL CHECK(length(scope) > 0)",
                                 "name BLOB NOT NULL CHECK(length(name) > 0)", "value BLOB NOT NULL", col_options,
                                 col_enabled, col_deleted}),
      create_index("CREATE INDEX IF NOT EXISTS variables_idx ON variables (uuid, timestamp);"),
  };
}

database_handle open_connection(const std::filesystem::path& file, int flags) {
  if (!database_files_are_regular(file)) return {};
  sqlite3* raw = nullptr;
  const std::string name = path_to_generic_utf8(file);
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, regular_files_vfs());
  // SQLite usually hands back a connection even when opening fails, so it goes into the owning
  // handle before rc is looked at, and the early return releases it.
  database_handle db(raw);
  if (rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_open {} failed with error: {}", file, sqlite3_errstr(rc));
    return {};
  }
  return db;
}

// Gives 0 for a failed read as well as for a stored 0, and callers cannot tell the two apart.
// error_level changes nothing but the log level.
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

// Takes over the connection and gives it back, or drops it and returns an empty handle when the
// statement fails. Callers therefore write db = f(std::move(db)) and test db before going on.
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

std::span<const std::string> schema_statements() {
  // Built once and kept until the program ends, so the string views that setup_database_schema
  // makes of it stay valid.
  static const std::array<std::string, 18> statements = make_schema_statements();
  return statements;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so a second run fails on the duplicate column. The
// schema number in the file is what limits it to one run. Rows that exist already read NULL.
std::string_view schema_migration_statement() { return "\nALTER TABLE sets ADD COLUMN owner_id BLOB DEFAULT NULL;\n"; }

database_handle configure_connection(database_handle db) {
  const auto file = database_main_file_name(db);
  // With both DQS options off, a misspelt name in double quotes is an error instead of silently
  // becoming a string. With TRUSTED_SCHEMA off, expressions stored in the file's schema cannot
  // call application-defined functions unless those are registered as innocuous.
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

// The result is signed, so callers here cast it to uint32 before comparing it with
// database_application_id. A failure is logged at debug level, as get_database_info also calls
// this on files that may be no database at all.
std::int32_t get_database_id(const database_handle& db) {
  return static_cast<std::int32_t>(read_pragma(db, "PRAGMA application_id;", false));
}

database_handle set_database_id(database_handle db, std::uint32_t id) {
  return write_pragma(std::move(db), fmt::format("PRAGMA application_id = {};", id));
}

database_version get_database_version(const database_handle& db) {
  return unpack_database_version(read_pragma(db, "PRAGMA user_version;", true));
}

// Uses a read-only connection of its own that ends with the call. A file that cannot be opened
// gives a default version.
database_version get_database_version(const std::filesystem::path& file) {
  database_handle db = open_connection(file, open_read_only_plain_flags);
  if (!db) return {};
  return get_database_version(db);
}

database_handle set_database_version(database_handle db, const database_version& version) {
  return write_pragma(std::move(db), fmt::format("PRAGMA user_version = {};", pack_database_version(version)));
}

}  // namespace internal

using namespace internal;

namespace {

// A new database file appears whole: it is made with its id and tables under a temporary name
// and linked into place, so a process killed while creating it leaves no empty or half-made
// file that readers and other hosts would refuse. False when it could not be made; an existing
// file (another host may have made it meanwhile) is left as it is.
bool create_database_file(const std::filesystem::path& file) {
  // Stays in the target's directory because a hard link cannot cross file systems. The random
  // suffix keeps two creators out of each other's file.
  const auto temporary = file.parent_path() / (file.filename().string() + ".new-" + to_string(random_uuid()));
  bool made = false;
  {
    // db lives in this inner block so that the connection is closed before the file gets its final
    // name. After a failed step the empty handle falls through the rest and made stays false.
    database_handle db = open_connection(temporary, open_create_flags);
    if (db) db = configure_connection(std::move(db));
    if (db) db = set_database_id(std::move(db), database_application_id);
    if (db) db = setup_database_schema(std::move(db));
    made = db != nullptr;
  }
  // link fails with EEXIST when the name is taken, where a rename would replace the file another
  // host has just made.
  bool linked = made && ::link(temporary.c_str(), file.c_str()) == 0;
  if (made && !linked && errno != EEXIST) QLOG_ERROR("cannot create {}: {}", file, std::strerror(errno));
  std::error_code ec;
  // After a successful link the file has two names, and removing this one leaves the database
  // under the other. Both removals run after a failure too; ec is ignored because the file or its
  // journal may not exist.
  std::filesystem::remove(temporary, ec);
  std::filesystem::remove(temporary.string() + "-journal", ec);
  return linked;
}

}  // namespace

database_handle create_database(const std::filesystem::path& directory) {
  const auto file = database_file_path(directory);
  std::error_code ec;
  // symlink_status looks at the name itself, so a link counts as present even when its target is
  // gone. The result of create_database_file is not needed: the calls below open whatever file is
  // in place by then, and setup_database_schema changes nothing in one that is up to date.
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
    create_database_file(file);
  return setup_database_schema(create_empty_database(directory));
}

// An existing file is opened with its contents. A new one gets the id but no tables, and with
// user_version still 0 open_database refuses it until setup_database_schema has run.
database_handle create_empty_database(const std::filesystem::path& directory) {
  const auto file = database_file_path(directory);
  database_handle db = open_connection(file, open_create_flags);
  if (!db) return {};
  db = configure_connection(std::move(db));
  if (!db) return {};
  // Another host may be writing the file: wait for its lock rather than fail at once.
  sqlite3_busy_timeout(db.get(), 1000);
  // Comes before the id is written, so that set_database_id does not alter a file that fails this
  // test.
  if (!has_plain_tables(db)) return {};
  // Only a file that lacks our id gets its header written; one that has it may be in use.
  if (static_cast<std::uint32_t>(get_database_id(db)) == database_application_id) return db;
  return set_database_id(std::move(db), database_application_id);
}

database_handle open_database(const std::filesystem::path& directory, bool read_only) {
  const auto file = database_file_path(directory);
  const int flags =
      (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE;
  database_handle db = open_connection(file, flags);
  if (!db) return {};
  db = configure_connection(std::move(db));
  if (!db) return {};
  // The id is tested before the version because another application's user_version would not
  // follow our packing.
  const auto id = static_cast<std::uint32_t>(get_database_id(db));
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

// Brings a file to schema 2. Schema 0 gets the tables and then the migration, schema 1 the
// migration alone, and a file at 2 or above is returned unchanged if its write version matches.
// When a transaction fails the result is an empty handle.
database_handle setup_database_schema(database_handle db) {
  // The open before it may have failed; there is nothing to set up then.
  if (!db) return {};
  const auto name = database_main_file_name(db);
  database_version version = get_database_version(db);
  QLOG_INFO("{} schema version is {}.{}.{}", name, version.schema, version.read, version.write);
  if (version.schema >= 2) {
    // A newer library may have changed what it writes: such a file is never written here.
    if (version.write != database_version_current.write) {
      QLOG_ERROR("{} unsupported write schema version {} (expected {})", name, version.write,
                 database_version_current.write);
      return {};
    }
    QLOG_INFO("{} schema {} is up-to-date (expected {})", name, version.schema, 2);
    return db;
  }
  // Each step writes its version inside its own transaction, so a crash leaves the file at
  // a version from which the next call carries on.
  if (version.schema == 0) {
    // These views point into the static statements and into set_version, so both have to outlive
    // run_transaction.
    std::vector<std::string_view> statements(schema_statements().begin(), schema_statements().end());
    const std::string set_version =
        fmt::format("PRAGMA user_version = {};", pack_database_version(database_version_tables));
    statements.push_back(set_version);
    db = run_transaction(std::move(db), std::span<const std::string_view>(statements), {});
    if (!db) return {};
  }
  {
    // Reached from schema 0 and schema 1 alike. The ALTER cannot be repeated, so it has to commit
    // together with the version number that stops it from running again.
    const std::string set_version =
        fmt::format("PRAGMA user_version = {};", pack_database_version(database_version_current));
    const std::array<std::string_view, 2> statements{schema_migration_statement(), set_version};
    db = run_transaction(std::move(db), std::span<const std::string_view>(statements), {});
    if (!db) return {};
  }
  QLOG_INFO("{} schema version updated to {}.{}.{}", name, 2, 1, 1);
  return db;
}

// Answers unavailable for a directory not named by a uuid, and missing when there is no usable
// database in it.
db_result<database_info> get_database_info(const std::filesystem::path& directory) {
  const std::string leaf = directory.filename().string();
  if (!is_uuid_str(leaf)) {
    QLOG_WARN("ignoring directory {}", directory);
    return db_error::unavailable;
  }
  // Taken from the name as given, before links are resolved: a link named by a uuid keeps that
  // uuid while path leads to its target.
  const interned_uuid uuid = uuid_from_str(leaf);
  // SQLite reports its files with links resolved; the scan names them the same way.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(directory, ec);
  if (ec) path = directory;
  const auto file = database_file_path(path);
  // Stays 0 when the file cannot be opened. The inner block closes this connection before
  // get_database_version opens its own.
  std::uint32_t id = 0;
  {
    database_handle db = open_connection(file, open_read_only_plain_flags);
    if (db) id = static_cast<std::uint32_t>(get_database_id(db));
  }
  // The right id with schema 0 means a file whose tables have not been set up yet.
  if (id != database_application_id || get_database_version(file).schema == 0) {
    QLOG_WARN("ignoring a missing or invalid file {}", file);
    return db_error::missing;
  }
  const auto last_write = std::filesystem::last_write_time(file, ec);
  if (ec) {
    QLOG_WARN("cannot read last_write_time {}: {}", file, ec.message());
    return db_error::missing;
  }
  return database_info{uuid, path, last_write, get_database_version(file)};
}

// A directory that cannot be opened gives an empty set and a warning, while an error during the
// walk throws, so a partial scan is not returned as a full one. Subdirectories without a usable
// database are counted and skipped.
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
  // A directory_iterator that fails to advance becomes the end iterator, so the loop stops as if
  // it had finished. This test tells the two cases apart.
  if (ec) throw std::filesystem::filesystem_error("directory_iterator::operator++", directory, ec);
  if (skipped > 0) QLOG_WARN("skipped {} missing or invalid database(s) while scanning {}", skipped, directory);
  QLOG_DEBUG("scanned {} database file(s) in {}", result.size(), directory);
  return result;
}

// Removes the database file and leaves its directory. A file that is already missing counts as
// success.
bool delete_database(const std::filesystem::path& directory) {
  const auto file = database_file_path(directory);
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // A missing file may also set ec, but that is an expected case, so other errors alone throw.
  if (ec && status.type() != std::filesystem::file_type::not_found) {
    throw std::filesystem::filesystem_error("status", file, ec);
  }
  if (status.type() != std::filesystem::file_type::regular) return true;
  std::filesystem::remove(file, ec);
  if (ec) {
    QLOG_ERROR("delete database file {} failed with error {}", file, ec.value());
    return false;
  }
  // Looks again because another process may have made the file anew since the removal; the result
  // is false then.
  const bool exists = std::filesystem::exists(file, ec);
  if (ec) {
    QLOG_ERROR("deleted database file {} existence test failed with error {}", file, ec.value());
    return false;
  }
  return !exists;
}

// Directory and file get the same time. A failure on the directory does not stop the attempt on
// the file, but the result is false if either fails.
bool touch_database(const std::filesystem::path& directory) {
  const auto now = std::filesystem::file_time_type::clock::now();
  bool ok = true;
  std::error_code ec;
  // A touch changes no content: what the save cache knows of the file stays true.
  const auto before = read_database_file_key(database_file_path(directory));
  // The destructor does the carrying, so it runs after both time stamps have been set. It refers
  // to before, which is declared earlier and so is destroyed later.
  struct carry {
    const std::filesystem::path file;
    const std::optional<database_file_key>& before;
    ~carry() {
      if (!before) return;
      // The new modification time is expected and becomes part of the carried key.
      // carry_held_versions would also accept a state one commit on, but a touch makes no commit,
      // so a changed counter means someone else wrote and may have added records unknown here. The
      // entry then keeps its old key and lookups with the new one miss.
      if (const auto after = read_database_file_key(file);
          after && after->change_counter == before->change_counter && after->size == before->size)
        carry_held_versions(file, *before, *after);
    }
  } carry_over{database_file_path(directory), before};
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
