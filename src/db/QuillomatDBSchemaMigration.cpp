// The schema: the tables' statements, and the set-up that creates them or migrates a file of
// an older version step by step.

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"

namespace quillomat {

namespace internal {

namespace {

// Declarations shared by several tables.
constexpr const char* col_uuid = "uuid BLOB NOT NULL CHECK(length(uuid) IS 16)";
constexpr const char* col_timestamp = "timestamp INT NOT NULL CHECK (timestamp >= 0)";
constexpr const char* col_base_timestamp = "base_timestamp INT NOT NULL CHECK (base_timestamp >= 0)";
// length() of a BLOB counts bytes, so this takes a raw 16-byte id; the 36-character text form is
// refused.
constexpr const char* col_host_uuid = "host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16)";
constexpr const char* col_enabled = "enabled INTEGER NOT NULL CHECK(enabled IN (0, 1))";
constexpr const char* col_deleted = "deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))";
// An empty string is not valid JSON, so a row without options has to store something like {}
// instead.
constexpr const char* col_options = "options TEXT NOT NULL CHECK(json_valid(options))";

// Joins the column declarations with commas: name "t" with "a INT" and "b INT" gives CREATE TABLE
// IF NOT EXISTS t(a INT, b INT) STRICT, apart from white space. The name and columns go in
// unescaped, so they must be constants of the code and not outside text.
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
  // STRICT makes SQLite refuse a value that does not fit the declared type, and also a type name
  // outside INT, INTEGER, REAL, TEXT, BLOB and ANY; a new column has to use one of these.
  text += "\n) STRICT;\n";
  return text;
}

std::string create_index(std::string_view statement) { return "\n" + std::string(statement) + "\n"; }

// Nine tables, each followed by its index, because CREATE INDEX needs the table to exist. Only
// expansion_blobs has a unique index, so a sha is stored once, while the other tables accept
// several rows with the same uuid or key. The sets table deliberately has no owner_id here: a new
// file also runs schema_migration_statement, whose ADD COLUMN would fail on a column that is
// already there. A column added only here would not reach existing files, since IF NOT EXISTS
// leaves their tables as they are.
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

}  // namespace

// Built on the first call and kept until the program ends, so the span, and the string_views that
// setup_database_schema takes from it, stay valid.
std::span<const std::string> schema_statements() {
  static const std::array<std::string, 18> statements = make_schema_statements();
  return statements;
}

// Existing rows read NULL for the new column, which is why it has no NOT NULL. ADD COLUMN has no
// IF NOT EXISTS form, so a second run on the same file fails; the schema version, written in the
// same transaction, keeps it to one run.
std::string_view schema_migration_statement() { return "\nALTER TABLE sets ADD COLUMN owner_id BLOB DEFAULT NULL;\n"; }

}  // namespace internal

using namespace internal;

// Brings a file to schema 2 in up to two transactions: a file at 0 gets the tables and then the
// migration, a file at 1 the migration alone, and one at 2 or above is returned unchanged. Calling
// it again on a finished file is therefore harmless, which create_database relies on after
// create_database_file has already run it. The handle is consumed; an empty result means its
// connection is closed.
database_handle setup_database_schema(database_handle db) {
  // The open before it may have failed; there is nothing to set up then.
  if (!db) return {};
  const auto name = database_main_file_name(db);
  database_version version = get_database_version(db);
  QLOG_INFO("{} schema version is {}.{}.{}", name, version.schema, version.read, version.write);
  // A schema above 2 passes too when its write version equals the current one: it is used as it
  // stands, without migration or downgrade.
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
    std::vector<std::string_view> statements(schema_statements().begin(), schema_statements().end());
    // Needs a name of its own: statements holds views, so this text must live until
    // run_transaction has copied it into its script.
    const std::string set_version =
        fmt::format("PRAGMA user_version = {};", pack_database_version(database_version_tables));
    // user_version is part of the database file and rolls back with the tables, so the file cannot
    // claim a version whose tables were not committed.
    statements.push_back(set_version);
    db = run_transaction(std::move(db), std::span<const std::string_view>(statements), {});
    if (!db) return {};
  }
  {
    // No condition is needed: schemas from 2 up have returned above, so what arrives here is at 1
    // or has just had its tables made.
    const std::string set_version =
        fmt::format("PRAGMA user_version = {};", pack_database_version(database_version_current));
    const std::array<std::string_view, 2> statements{schema_migration_statement(), set_version};
    // sqlite3_exec stops at the first failing statement. If the ALTER fails, neither the version
    // nor COMMIT is reached, and closing the connection rolls the transaction back.
    db = run_transaction(std::move(db), std::span<const std::string_view>(statements), {});
    if (!db) return {};
  }
  QLOG_INFO("{} schema version updated to {}.{}.{}", name, 2, 1, 1);
  return db;
}

}  // namespace quillomat
