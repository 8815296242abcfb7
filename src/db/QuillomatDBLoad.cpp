// Loading record versions: the versioned tables through the metadata filter, settings,
// statistics, the metadata itself and the model update of one database.

#include <algorithm>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "foundation/MemoryUtils.h"
#include "foundation/StringUtilsUtf8.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace internal {

namespace {

// The readers intern into the model's pool; a model without one cannot be loaded into.
bool has_pool(const QuillomatModel& model) {
  if (model.string_pool) return true;
  QLOG_ERROR("cannot load into a model without a string pool");
  return false;
}

// The newest version of each record. Rows are read in table order and each is checked against
// the (uuid, timestamp) index: grouping by uuid instead walks the index and seeks every row in
// the table, several times slower on a large table.
std::string latest_only_clause(std::string_view table) {
  return fmt::format(" WHERE NOT EXISTS (SELECT 1 FROM {0} AS newer WHERE newer.uuid = {0}.uuid AND "
                     "newer.timestamp > {0}.timestamp)",
                     table);
}

// Drops the versions the model holds at the same or a newer time.
template <typename Record>
void remove_held_versions(metadata_list& versions, const record_map<Record>& held) {
  const auto held_already = [&held](const QuillomatMetaData& m) {
    const auto found = held.find(m.uuid);
    return found != held.end() && found->second.timestamp >= m.timestamp;
  };
  versions.erase(std::remove_if(versions.begin(), versions.end(), held_already), versions.end());
}

std::string version_list(const metadata_list& versions) {
  std::string text;
  text.reserve(65 * versions.size() + 31);
  for (const QuillomatMetaData& m : versions) {
    if (!text.empty()) text += ',';
    text += '(';
    text += sql_blob_literal(to_bytes(m.uuid), false, false);
    text += ',';
    text += to_epoch_milliseconds_str(m.timestamp);
    text += ')';
  }
  return text;
}

// Above this many wanted versions the table is read whole and filtered here: an IN list of
// hundreds of thousands of row values costs SQLite more time and memory than the rows.
constexpr std::size_t version_list_limit = 4096;

// The newest version of each record among the rows, first in table order on equal times.
template <typename Record>
void keep_newest(boost::container::small_vector<Record, 4>& rows) {
  boost::unordered_flat_map<interned_uuid, std::size_t, interned_uuid_hash> newest;
  newest.reserve(rows.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [it, fresh] = newest.try_emplace(rows[i].uuid, kept);
    if (fresh) {
      if (kept != i) rows[kept] = std::move(rows[i]);
      ++kept;
    } else if (rows[i].timestamp > rows[it->second].timestamp) {
      rows[it->second] = std::move(rows[i]);
    }
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

template <typename Record>
boost::container::small_vector<Record, 4> load_versioned(const database_handle& db, const record_map<Record>& held,
                                                         metadata_list versions, std::string_view table,
                                                         std::string_view select,
                                                         std::function<Record(const db_record&)> reader) {
  std::string count_sql;
  std::string select_sql(select);
  if (held.empty()) {
    // Every row, the newest of each record kept here: the same records as a NOT EXISTS
    // filter gives, without an index probe per row.
    count_sql = fmt::format("\nSELECT COUNT(*) FROM {}\n;", table);
    select_sql += ';';
    auto rows = load_records<Record>(db, count_sql, select_sql, std::move(reader));
    keep_newest(rows);
    return rows;
  }
  remove_held_versions(versions, held);
  if (versions.empty()) return {};
  if (versions.size() > version_list_limit) {
    boost::unordered_flat_map<interned_uuid, time_point, interned_uuid_hash> wanted;
    wanted.reserve(versions.size());
    for (const QuillomatMetaData& m : versions) wanted.emplace(m.uuid, m.timestamp);
    count_sql = fmt::format("\nSELECT COUNT(*) FROM {}\n;", table);
    select_sql += ';';
    auto rows = load_records<Record>(db, count_sql, select_sql, std::move(reader));
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Record& r) {
                                const auto it = wanted.find(r.uuid);
                                return it == wanted.end() || it->second != r.timestamp;
                              }),
               rows.end());
    keep_newest(rows);
    return rows;
  }
  select_sql += " WHERE (uuid, timestamp) IN (";
  select_sql += version_list(versions);
  select_sql += ");";
  return load_records<Record>(db, count_sql, select_sql, std::move(reader));
}

// The text form of a row keeps 15 digits; QUOTE writes as many as reading it back exactly needs.
#define RANK_COLUMN "QUOTE(rank) AS rank,\n"

constexpr const char* hosts_select =
    "\nSELECT rowid AS record_id,\ntimestamp,base_timestamp,enabled,deleted,\nQUOTE(uuid) AS uuid,\nQUOTE(name) AS "
    "name,\nQUOTE(user_name) AS user_name,\nQUOTE(location) AS location,\nQUOTE(user_id) AS user_id,\n"
    "QUOTE(license_id) AS license_id\nFROM hosts\n";
constexpr const char* sets_select_schema_1 =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(name) as name,\n"
    "QUOTE(description) as description,\n" RANK_COLUMN "* FROM sets\n";
constexpr const char* sets_select =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(owner_id) AS "
    "owner_id,\nQUOTE(name) as name,\nQUOTE(description) as description,\n" RANK_COLUMN "* FROM sets\n";
constexpr const char* rules_select =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(set_uuid) AS "
    "set_uuid,\nQUOTE(expansion_sha) AS expansion_sha,\nQUOTE(description) AS description,\n" RANK_COLUMN "* FROM rules\n";
constexpr const char* subscriptions_select =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(set_uuid) AS "
    "set_uuid,\nQUOTE(name) as name,\n* FROM subscriptions\n";
constexpr const char* variables_select =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(name) AS name,\n"
    "QUOTE(value) AS value,\n* FROM variables\n";
constexpr const char* extensions_select =
    "\nSELECT rowid AS record_id,\nQUOTE(uuid) AS uuid,\nQUOTE(host_uuid) AS host_uuid,\nQUOTE(reference_uuid) AS "
    "reference_uuid,\nQUOTE(user_id) AS user_id,\nQUOTE(key) AS key,\nQUOTE(value) AS value,\n* FROM extensions\n";

#undef RANK_COLUMN

constexpr std::array<const char*, 6> metadata_tables{"hosts", "sets", "rules", "subscriptions", "variables",
                                                     "extensions"};

}  // namespace

std::optional<QuillomatModelMetaData> load_model_metadata_checked(const database_handle& db,
                                                                  const QuillomatModel& model, bool latest_only) {
  QLOG_DEBUG("loading metadata from {}", database_main_file_name(db));
  memory_usage_logger memory("load_meta_data");
  std::string count_sql = "SELECT\n";
  count_sql.reserve(600);
  std::string select_sql;
  select_sql.reserve(1800);
  for (std::size_t i = 0; i < metadata_tables.size(); ++i) {
    const char* table = metadata_tables[i];
    count_sql += fmt::format("(SELECT count(*) FROM {})", table);
    select_sql += fmt::format(
        "SELECT rowid AS record_id, '{0}' AS table_name, QUOTE(uuid) as uuid, timestamp, base_timestamp FROM {0}",
        table);
    if (latest_only) select_sql += latest_only_clause(table);
    if (i + 1 < metadata_tables.size()) {
      count_sql += " +\n";
      select_sql += "\nUNION ALL\n";
    }
  }
  count_sql += ';';
  select_sql += ';';
  QuillomatModelMetaData metadata;
  metadata.hosts.reserve(model.hosts.size());
  metadata.sets.reserve(model.sets.size());
  metadata.rules.reserve(model.rules.size());
  metadata.subscriptions.reserve(model.subscriptions.size());
  metadata.variables.reserve(model.variables.size());
  metadata.extensions.reserve(model.extensions.size());
  query_outcome outcome{};
  const auto ids = load_records<interned_uuid>(db, count_sql, select_sql, metadata_reader(metadata), &outcome);
  if (!ids.empty()) {
    QLOG_DEBUG("loaded {} metadata entries for tables {}", ids.size(), fmt::join(metadata_tables, ", "));
  }
  QLOG_DEBUG("model metadata for {} contains {} sets, {} hosts, {} rules, {} variables, {} extensions, {} subscriptions",
             database_main_file_name(db), metadata.sets.size(), metadata.hosts.size(), metadata.rules.size(),
             metadata.variables.size(), metadata.extensions.size(), metadata.subscriptions.size());
  if (outcome != query_outcome::ok) return std::nullopt;
  return metadata;
}

std::string rules_database_path(const database_handle& db) {
  const auto file = database_main_file_name(db);
  return file.empty() ? std::string() : path_to_generic_utf8(file.parent_path());
}

}  // namespace internal

using namespace internal;

host_list load_hosts_from_database(const database_handle& db, const QuillomatModel& model, metadata_list versions) {
  if (!has_pool(model)) return {};
  return load_versioned<QuillomatHost>(db, model.hosts, std::move(versions), "hosts", hosts_select,
                                       host_reader(model));
}

set_list load_sets_from_database(const database_handle& db, const QuillomatModel& model, metadata_list versions) {
  if (!has_pool(model)) return {};
  const char* select = get_database_version(db).schema == 1 ? sets_select_schema_1 : sets_select;
  return load_versioned<QuillomatSet>(db, model.sets, std::move(versions), "sets", select, set_reader(model));
}

rule_list load_rules_from_database(const database_handle& db, const QuillomatModel& model, metadata_list versions) {
  if (!has_pool(model)) return {};
  const std::string_view path = model.string_pool->intern(rules_database_path(db));
  return load_versioned<QuillomatRule>(db, model.rules, std::move(versions), "rules", rules_select,
                                       rule_reader(model, path));
}

subscription_list load_subscriptions_from_database(const database_handle& db, const QuillomatModel& model,
                                                   metadata_list versions) {
  if (!has_pool(model)) return {};
  return load_versioned<QuillomatSetSubscription>(db, model.subscriptions, std::move(versions), "subscriptions",
                                                  subscriptions_select, subscription_reader(model));
}

variable_list load_variables_from_database(const database_handle& db, const QuillomatModel& model,
                                           metadata_list versions) {
  if (!has_pool(model)) return {};
  return load_versioned<QuillomatVariable>(db, model.variables, std::move(versions), "variables", variables_select,
                                           variable_reader(model));
}

extension_list load_extensions_from_database(const database_handle& db, const QuillomatModel& model,
                                             metadata_list versions) {
  if (!has_pool(model)) return {};
  return load_versioned<QuillomatDataExtension>(db, model.extensions, std::move(versions), "extensions",
                                                extensions_select, extension_reader(model));
}

db_setting_list load_settings_from_database(const database_handle& db, const QuillomatModel&, std::string_view key) {
  std::string count_sql = "\nSELECT COUNT(*) FROM settings\n";
  std::string select_sql = "\nSELECT rowid AS record_id, * FROM settings\n";
  if (!key.empty()) {
    if (!sql_text_storable(key)) {
      QLOG_ERROR("settings key {} cannot be looked up", quote_for_log(key));
      return {};
    }
    const std::string where = " WHERE key = " + sql_text_literal(key);
    count_sql += where;
    select_sql += where;
  }
  count_sql += ';';
  select_sql += " ORDER BY timestamp ASC;";
  return load_records<QuillomatSetting>(db, count_sql, select_sql, setting_reader());
}

db_stats_list load_stats_from_database(const database_handle& db, const QuillomatModel&) {
  return load_records<QuillomatStats>(
      db, "\nSELECT COUNT(*) FROM expansion_stats\n;",
      "\nSELECT rowid AS record_id,\nQUOTE(rule_uuid) AS rule_uuid,\nQUOTE(host_uuid) AS host_uuid,\n* FROM "
      "expansion_stats\n;",
      stats_reader());
}

QuillomatModelMetaData load_model_metadata(const database_handle& db, const QuillomatModel& model,
                                           bool latest_only) {
  auto metadata = load_model_metadata_checked(db, model, latest_only);
  return metadata ? std::move(*metadata) : QuillomatModelMetaData{};
}

std::optional<QuillomatModel> load_model_update_from_database(const database_handle& db, const QuillomatModel& model,
                                                              expansion_preload_option option) {
  const auto name = database_main_file_name(db);
  QLOG_DEBUG("loading model from {}", name);
  memory_usage_logger memory("load_model_update_from_database");
  // A table that could not be read must not pass for an empty one.
  const query_failure_watch failures;
  // The loaded texts live in the given model's pool; a model without one gets one to share.
  QuillomatModel pooled_view;
  const QuillomatModel* source = &model;
  if (!model.string_pool) {
    pooled_view = QuillomatModel(model);
    pooled_view.string_pool = make_string_pool();
    source = &pooled_view;
  }
  // The versions only filter what the model holds already: loading into an empty model reads
  // the newest rows directly and needs no metadata.
  const bool holds_records = !source->hosts.empty() || !source->sets.empty() || !source->rules.empty() ||
                             !source->subscriptions.empty() || !source->variables.empty() ||
                             !source->extensions.empty();
  const QuillomatModelMetaData metadata =
      holds_records ? load_model_metadata(db, *source, true) : QuillomatModelMetaData{};
  auto hosts = load_hosts_from_database(db, *source, metadata.hosts);
  auto sets = load_sets_from_database(db, *source, metadata.sets);
  auto rules = load_rules_from_database(db, *source, metadata.rules);
  auto subscriptions = load_subscriptions_from_database(db, *source, metadata.subscriptions);
  auto variables = load_variables_from_database(db, *source, metadata.variables);
  auto extensions = load_extensions_from_database(db, *source, metadata.extensions);
  expansion_map expansions = load_expansion_data_from_database(db, *source, option);
  db_stats_list stats = load_stats_from_database(db, *source);
  if (failures.failed()) {
    QLOG_ERROR("loading model from {} failed: {}", name, sqlite3_errstr(failures.last_code()));
    return std::nullopt;
  }

  QuillomatModel update;
  update.string_pool = source->string_pool;
  update.host_uuid = model.host_uuid;
  update.timestamp = now();
  const auto insert_newest = [](auto& map, auto& records) {
    map.reserve(records.size());
    for (auto& record : records) {
      auto [it, inserted] = map.try_emplace(record.uuid, std::move(record));
      if (!inserted && record.timestamp > it->second.timestamp) it->second = std::move(record);
    }
  };
  insert_newest(update.hosts, hosts);
  insert_newest(update.sets, sets);
  insert_newest(update.rules, rules);
  insert_newest(update.subscriptions, subscriptions);
  insert_newest(update.variables, variables);
  insert_newest(update.extensions, extensions);
  update.expansions = std::move(expansions);
  update.stats.assign(std::make_move_iterator(stats.begin()), std::make_move_iterator(stats.end()));
  update.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(update);
  QLOG_DEBUG("loaded model from {}", name);
  return update;
}

}  // namespace quillomat
