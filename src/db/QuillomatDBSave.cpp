// Saves: a model, the part of a model a database lacks, one blob, settings and statistics,
// each as one script in one write transaction.

#include <stdexcept>
#include <string>

#include "db/QuillomatDBInternal.h"
#include "foundation/MemoryUtils.h"
#include "db/QuillomatDBSaveCache.h"
#include "model/QuillomatModelMerge.h"

namespace quillomat {

namespace internal {

namespace {

// The heads end in VALUES and the rows are appended behind them, so the order of the columns here
// must match the order in which a record's values are written. Changing one side alone would put
// values into the wrong columns or make the statement fail.
constexpr const char* hosts_head =
    "\nINSERT INTO hosts(uuid,timestamp,base_timestamp,name,user_name,\nlocation,user_id,license_id,enabled,deleted) "
    "VALUES\n";
constexpr const char* sets_head =
    "\nINSERT INTO sets(\nuuid,timestamp,base_timestamp,external_id,host_uuid,owner_id,\nname,rule_type,purpose,"
    "common_prefix,common_suffix,\nfeedback_sound,description,import_timestamp,\npublication_timestamp,"
    "publication_recommended_interval_secs,publication_file_path,\npublication_script_path,publication_url,keywords,"
    "applications,macros,\nrank,options,enabled,deleted) VALUES\n";
// A rule row carries the digest of its expansion and not the data, which go to expansion_blobs in
// a statement of their own.
constexpr const char* rules_head =
    "\nINSERT INTO rules(\nuuid,timestamp,base_timestamp,external_id,host_uuid,set_uuid,\nabbreviation_type,"
    "expansion_type,description,\nabbreviation,expansion_sha,\nrank,options,enabled,deleted) VALUES\n";
constexpr const char* subscriptions_head =
    "\nINSERT INTO subscriptions(\nuuid,timestamp,base_timestamp,external_id,set_uuid,host_uuid,name,\n"
    "subscription_url,redirection_url,publication_timestamp,latest_check_timestamp,\n"
    "recommended_check_interval_secs,check_interval_secs,\nlatest_failed_checks_count,latest_failed_message,"
    "latest_failed_timestamp,\noptions,enabled,deleted) VALUES\n";
constexpr const char* variables_head =
    "\nINSERT INTO variables(\nuuid,timestamp,base_timestamp,host_uuid,\nscope,name,value,options,enabled,deleted) "
    "VALUES\n";
constexpr const char* extensions_head =
    "\nINSERT INTO extensions(\nuuid,timestamp,base_timestamp,host_uuid,\nreference_uuid,reference_kind,user_id,key,"
    "value,enabled,deleted) VALUES\n";
constexpr const char* settings_head = "\nINSERT INTO settings(timestamp,key,value) VALUES\n";
constexpr const char* stats_head =
    "\nINSERT INTO expansion_stats(\nrule_uuid,rule_timestamp,host_uuid,\nbegin_timestamp,end_timestamp,"
    "expansion_count) VALUES\n";

// Takes over the connection and hands it back on success; an empty handle means the save failed
// and the caller no longer has that connection. With no records the handle returns untouched and
// no transaction is started.
template <typename Range>
database_handle save_rows(const char* what, const char* head, const Range& records, database_handle db) {
  if (records.empty()) return db;
  const auto name = database_main_file_name(db);
  QLOG_DEBUG("saving {} to {}", what, name);
  std::string statement;
  try {
    statement = make_insert_sql_statement(head, records);
  } catch (const std::invalid_argument& e) {
    QLOG_ERROR("saving {} to {} failed: {}", what, name, e.what());
    note_storage_error(e.what());
    return {};
  }
  const std::string statements[] = {std::move(statement)};
  db = run_transaction(std::move(db), statements, {});
  if (db) QLOG_DEBUG("saved {} to {}", what, name);
  return db;
}

// The digests of the model's rules that the database holds already. A small model asks for
// its own digests only, rather than reading every digest of a large database.
digest_set stored_digests_of_rules(const database_handle& db, const QuillomatModel& model) {
  // The limit counts the model's rules, deleted ones included: 1000 rules are looked up by digest,
  // 1001 lead to reading the digests of the whole database.
  if (model.rules.size() > 1000) return load_blob_shas_from_database(db);
  digest_set wanted;
  for (const auto& [uuid, rule] : model.rules) {
    // Deleted rules are not asked about. The set also merges rules that share an expansion, so
    // their digest is looked up once.
    if (!rule.deleted) wanted.insert(rule.expansion_sha);
  }
  return load_blob_shas_among(db, wanted);
}

}  // namespace

// Unlike the other heads this one stops before VALUES, leaving the source of the rows to the
// caller; save_blob_data_to_database adds VALUES itself. OR IGNORE skips a row that breaks a
// uniqueness constraint instead of failing the whole script.
const char* expansion_blobs_head() { return "\nINSERT OR IGNORE INTO expansion_blobs(sha,timestamp,size,data)\n"; }

}  // namespace internal

using namespace internal;

database_handle save_model_to_database(const QuillomatModel& model, database_handle db) {
  return save_model_to_database(model, std::move(db), {});
}

// Builds the SQL for all parts first and writes afterwards, so an error while building leaves the
// database as it was. The records, blobs and statistics then go through a single run_transaction
// call. As in save_rows, an empty handle reports failure.
database_handle save_model_to_database(const QuillomatModel& model, database_handle db,
                                       std::span<const QuillomatStats> stats) {
  const auto name = database_main_file_name(db);
  QLOG_DEBUG("saving model to {}", name);
  memory_usage_logger memory("save_model_to_database");
  // The order is the order of the script: expansion blobs in place 5 come before the rules in
  // place 6 that refer to them by digest.
  std::string statements[8];
  expansion_blobs_statement blobs;
  try {
    statements[0] = make_insert_sql_statement(hosts_head, model.hosts);
    statements[1] = make_insert_sql_statement(sets_head, model.sets);
    statements[2] = make_insert_sql_statement(subscriptions_head, model.subscriptions);
    statements[3] = make_insert_sql_statement(variables_head, model.variables);
    statements[4] = make_insert_sql_statement(extensions_head, model.extensions);
    digest_set stored = stored_digests_of_rules(db, model);
    // Passing -1 reads the limit without changing it. The clamp to 0 matters because a negative
    // int would turn into a huge std::size_t in the cast below.
    const int limit = std::max(sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, -1), 0);
    blobs = make_expansion_blobs_insert_sql_statement(expansion_blobs_head(), model, stored,
                                                      static_cast<std::size_t>(limit));
    // Moves just the text out; `unavailable` and `attachments` stay in `blobs` and are needed
    // further down.
    statements[5] = std::move(blobs.statement);
    statements[6] = make_insert_sql_statement(rules_head, model.rules);
    statements[7] = make_insert_sql_statement(stats_head, stats);
  } catch (const std::invalid_argument& e) {
    QLOG_ERROR("saving model to {} failed: {}", name, e.what());
    note_storage_error(e.what());
    return {};
  }
  // Rules stored without their expansion data could never be expanded: save nothing then.
  if (!blobs.unavailable.empty()) {
    QLOG_ERROR("saving model to {} failed: the expansion data of {} rule(s) are not available, first {}", name,
               blobs.unavailable.size(), blobs.unavailable.front());
    note_storage_error(fmt::format("the expansion data of {} rule(s) are not available, first {}",
                                   blobs.unavailable.size(), blobs.unavailable.front()));
    return {};
  }
  // The attachments belong to the blob statement and must travel with it into the same call.
  db = run_transaction(std::move(db), statements, blobs.attachments);
  if (db) QLOG_DEBUG("saved model to {}", name);
  return db;
}

database_handle save_model_update_to_database(const QuillomatModel& model, database_handle db) {
  return save_model_update_to_database(model, std::move(db), {});
}

// Appends the versions the database lacks. It finds what the file holds, takes the difference to
// the model, saves that through save_model_to_database and then brings the remembered versions up
// to date, or forgets them when it cannot vouch for them.
database_handle save_model_update_to_database(const QuillomatModel& model, database_handle db,
                                              std::span<const QuillomatStats> stats) {
  memory_usage_logger memory("save_model_update_to_database");
  const auto name = database_main_file_name(db);
  // What the database holds: remembered from the last save while the file has not changed,
  // else read from its metadata.
  const auto key = read_database_file_key(name);
  // The key was read before the metadata on purpose: if another connection commits in between, the
  // versions are remembered under a key the file no longer has, and the next save reads them
  // again. Without a key the cache is passed over.
  std::shared_ptr<const held_versions> held = key ? find_held_versions(name, *key) : nullptr;
  if (!held) {
    auto metadata = load_model_metadata_checked(db, model, true);
    if (!metadata) {
      // Without knowing what the database holds, the whole model would be appended again.
      QLOG_ERROR("model update for {} failed: the database's metadata could not be read", name);
      note_storage_error("the database's metadata could not be read");
      forget_held_versions(name);
      return {};
    }
    held = std::make_shared<const held_versions>(held_versions_of(*metadata));
    if (key) remember_held_versions(name, *key, held);
  }
  QuillomatModel update = model_update_of(model, *held);
  // Statistics are not part of the difference, so they alone are enough to go on with a save.
  if (model_is_empty(update) && stats.empty()) {
    QLOG_DEBUG("model update for {} is empty.", name);
    return db;
  }
  QLOG_DEBUG("model update for {} contains {} sets, {} hosts, {} rules, {} variables, {} stats", name,
             update.sets.size(), update.hosts.size(), update.rules.size(), update.variables.size(),
             update.stats.size());
  db = save_model_to_database(update, std::move(db), stats);
  // When this save was the only commit since the key was read, the file now holds exactly
  // what it held plus the update.
  const auto after = db && key ? read_database_file_key(name) : std::nullopt;
  // If somebody else committed as well, the file may hold versions unknown here, and remembering a
  // too small set would append them again.
  if (after && follows_directly(*key, *after)) {
    // Works on a copy, because `held` is const and may be shared with the cache or another user.
    auto grown = std::make_shared<held_versions>(*held);
    add_held_versions(*grown, update);
    remember_held_versions(name, *after, std::move(grown));
  } else {
    forget_held_versions(name);
  }
  return db;
}

database_handle save_blob_data_to_database(database_handle db, const sha256_digest& sha, time_point timestamp,
                                           std::uint64_t size, std::string_view data) {
  const auto name = database_main_file_name(db);
  const std::string sha_text = to_sha256_str(sha);
  QLOG_DEBUG("saving blob with sha {}, size {} to {}", sha_text, data.size(), name);
  // The data travel as base64 text, which must fit the limit as well as the blob it becomes.
  const int limit = std::max(sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, -1), 0);
  // Base64 turns 3 bytes into 4 characters and pads the last group: 10 bytes give (10 + 2) / 3 = 4
  // groups, so 16 characters.
  const std::size_t encoded = (data.size() + 2) / 3 * 4;
  if (encoded > static_cast<std::size_t>(limit)) {
    QLOG_ERROR("blob with sha {}, size {} too big", sha_text, data.size());
    return {};
  }
  std::string statement = expansion_blobs_head();
  statement += " VALUES\n";
  // `size` is stored as the caller gives it and is not compared with data.size(). The arguments
  // follow the column order of expansion_blobs_head: sha, timestamp, size, data.
  statement += sql_values_row(sha, timestamp, size, data);
  statement += ';';
  const std::string statements[] = {std::move(statement)};
  db = run_transaction(std::move(db), statements, {});
  if (db) QLOG_DEBUG("saved blob with sha {}, size {} to {}", sha_text, data.size(), name);
  return db;
}

namespace {

// Settings and statistics are no record versions: the save cache stays valid across them.
template <typename Row>
database_handle save_rows_keeping_held(const char* what, const char* head, std::span<const Row> rows,
                                       database_handle db) {
  // Taken before the handle is moved away, because the file name is needed again after the save.
  // An empty handle gives an empty path.
  const auto file = db ? database_main_file_name(db) : std::filesystem::path();
  const auto before = read_database_file_key(file);
  db = save_rows(what, head, rows, std::move(db));
  // Both keys are needed to carry the remembered versions over, since the save changes the file
  // and with it the key they are filed under. If either is missing, the cache is left alone and
  // the save still counts as done.
  if (db && before) {
    if (const auto after = read_database_file_key(file)) carry_held_versions(file, *before, *after);
  }
  return db;
}

}  // namespace

database_handle save_settings_to_database(std::span<const QuillomatSetting> settings, database_handle db) {
  return save_rows_keeping_held("settings", settings_head, settings, std::move(db));
}

database_handle save_stats_to_database(std::span<const QuillomatStats> stats, database_handle db) {
  return save_rows_keeping_held("stats", stats_head, stats, std::move(db));
}

}  // namespace quillomat
