// What the host's own database answers: local settings, expansion statistics and the model
// metadata.

#include <algorithm>
#include <mutex>

#include <boost/json.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreQueries.h"
#include "core/QuillomatCoreSync.h"
#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONSettings.h"
#include "model/QuillomatJSONStatsSummary.h"

namespace quillomat {

using namespace internal;

namespace {

// A set with this purpose has its rules' uses summed as corrections; uses in other sets are summed
// as expansions.
constexpr std::string_view spelling_correction = "spelling_correction";

// Counts every byte that is not a UTF-8 continuation byte, that is, not of the form 10xxxxxx. For
// "é", stored as C3 A9, C3 masked with C0 is C0 and counts, while A9 masked gives 80 and does not,
// so the result is 1. The text is taken to be valid UTF-8.
std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Works in two passes over the rows. The first finds the data size behind each counted rule,
// gathering the missing ones for a single database query; the second adds up uses, input and
// output with those sizes.
QuillomatExpansionStatsSummary summarize_stats(const db_stats_list& rows, const QuillomatModel& model,
                                               const database_handle& db) {
  QuillomatExpansionStatsSummary summary;
  summary.host_uuid = model.host_uuid;
  // The uncompressed sizes of the data the counted rules use: the model's frames, else the
  // database's metadata.
  boost::unordered_flat_map<sha256_digest, std::uint64_t, sha256_digest_hash> sizes;
  std::vector<sha256_digest> unknown;
  for (const QuillomatStats& row : rows) {
    const QuillomatRule* rule = find_rule(model, row.rule_uuid);
    // Rows of rules no longer in the model need no size. A digest already present is skipped, so
    // rules that share the same data are looked up once.
    if (rule == nullptr || sizes.contains(rule->expansion_sha)) continue;
    if (const auto found = model.expansions.find(rule->expansion_sha); found != model.expansions.end()) {
      sizes.emplace(rule->expansion_sha, zstd_decompressed_size(found->second.data));
    } else {
      // The 0 marks the digest as seen, so it enters the query list only once. It also remains as
      // the size if the database has no metadata for it, and such data then add nothing to the
      // output.
      sizes.emplace(rule->expansion_sha, 0);
      unknown.push_back(rule->expansion_sha);
    }
  }
  if (!unknown.empty())
    for (const QuillomatBlobMetaData& metadata : load_blob_metadata_from_database(db, unknown))
      sizes[metadata.sha] = metadata.size;

  boost::unordered_flat_set<interned_uuid, interned_uuid_hash> used;
  bool any = false;
  for (const QuillomatStats& row : rows) {
    // The first row sets both ends whatever the summary holds by default; later rows can only
    // widen the period. Rows covering 10 to 20 and 5 to 8 give 5 to 20. Rows with a count of 0
    // take part here too, since they are skipped only afterwards.
    if (!any || row.begin_timestamp < summary.begin_timestamp) summary.begin_timestamp = row.begin_timestamp;
    if (!any || row.end_timestamp > summary.end_timestamp) summary.end_timestamp = row.end_timestamp;
    any = true;
    if (row.expansion_count == 0) continue;
    // The UUID comes from the row itself, so a used rule that is gone from the model still counts
    // as a distinct rule.
    used.insert(row.rule_uuid);
    const QuillomatRule* rule = find_rule(model, row.rule_uuid);
    const QuillomatSet* set = rule ? find_set(model, rule->set_uuid) : nullptr;
    // Without a known rule or set the use falls under expansions, not corrections.
    const bool correction = set != nullptr && set->purpose == spelling_correction;
    // Input is measured in code points and output in uncompressed bytes. An abbreviation of 3 code
    // points with 50 bytes of data, used 4 times, adds 12 to the input and 200 to the output. A
    // rule missing from the model adds 0 to both, though its uses are still counted.
    const std::uint64_t input = rule ? code_point_count(rule->abbreviation) * row.expansion_count : 0;
    const std::uint64_t output = rule ? sizes[rule->expansion_sha] * row.expansion_count : 0;
    if (correction) {
      summary.correction_count += row.expansion_count;
      summary.correction_input += input;
      summary.correction_output += output;
    } else {
      summary.expansion_count += row.expansion_count;
      summary.expansion_input += input;
      summary.expansion_output += output;
    }
  }
  summary.distinct_rules_used = used.size();
  return summary;
}

}  // namespace

std::string get_expansion_stats() {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return not_initialized_text;
  }
  QuillomatCoreContext& context = core_context();
  {
    // The flush writes the local database; under the lock the sync learns the new file time.
    std::lock_guard lock(context.core_mutex);
    if (!is_initialized()) return not_initialized_text;
    // The flush comes before the read below, so uses still held in memory are part of the answer.
    // The file state is recorded only when the flush reports that it wrote.
    if (context.expansion_stats.size() > 0 && flush_expansion_stats()) record_local_info(context, true);
  }
  // The lock is already released here: the snapshot does not change under its readers, so the
  // slower database work need not block the core.
  const auto snapshot = current_snapshot();
  const auto dir = local_host_directory();
  const database_handle db = dir.empty() ? nullptr : open_database(dir, true);
  // The message is both logged and returned, so a caller may receive plain text instead of a JSON
  // document.
  if (!db || !snapshot->model) {
    std::string message = fmt::format("cannot open the local Quillomat database {} to read expansion stats", dir);
    QLOG_ERROR("{}", message);
    return message;
  }
  const db_stats_list rows = load_stats_from_database(db, *snapshot->model);
  const QuillomatExpansionStatsSummary summary = summarize_stats(rows, *snapshot->model, db);
  std::string text = boost::json::serialize(expansion_stats_summary_to_json_value(summary, make_json_arena(1024)));
  dump_json_debug_file("expansion_statistics_output", [&] { return text; });
  return text;
}

std::string get_model_metadata() {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return not_initialized_text;
  }
  const auto snapshot = current_snapshot();
  const auto dir = local_host_directory();
  const database_handle db = dir.empty() ? nullptr : open_database(dir, true);
  if (!db || !snapshot->model) {
    std::string message = fmt::format("cannot open the local Quillomat database {} to read the model metadata", dir);
    QLOG_ERROR("{}", message);
    return message;
  }
  const QuillomatModelMetaData metadata = load_model_metadata(db, *snapshot->model, true);
  // No digests are named here, unlike the query in summarize_stats, which lists the ones it needs.
  const blob_metadata_list blobs = load_blob_metadata_from_database(db, {});
  std::string text = boost::json::serialize(model_metadata_to_json_value(metadata, blobs, make_json_arena(1024)));
  dump_json_debug_file("model_metadata_output", [&] { return text; });
  return text;
}

std::string get_all_local_settings() {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return not_initialized_text;
  }
  const auto snapshot = current_snapshot();
  const auto dir = local_host_directory();
  // A missing folder, model or database gives the same "{}" as a database without settings, so the
  // caller always has an object to parse once the core is initialised.
  if (dir.empty() || !snapshot->model) return "{}";
  const database_handle db = open_database(dir, true);
  if (!db) return "{}";
  // The empty key selects every row; get_local_setting passes a real key to the same loader.
  const db_setting_list rows = load_settings_from_database(db, *snapshot->model, {});
  const setting_list settings(rows.begin(), rows.end());
  return boost::json::serialize(settings_to_json_value(settings, make_json_arena(1024)));
}

std::string get_local_setting(std::string_view key) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return not_initialized_text;
  }
  // An empty key would select every row.
  if (key.empty()) return {};
  const auto snapshot = current_snapshot();
  const auto dir = local_host_directory();
  if (dir.empty() || !snapshot->model) return {};
  const database_handle db = open_database(dir, true);
  if (!db) return {};
  const db_setting_list rows = load_settings_from_database(db, *snapshot->model, key);
  // Oldest first: the newest row holds the value; a null value is no value.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // The key is compared again, so only a row with exactly this key can supply the value.
    if (it->key != key) continue;
    // The first match from the end settles the answer, even if it is null. With an older row of 1
    // and a newer one of null, the result is empty and the 1 is not brought back.
    return it->value == "null" ? std::string() : it->value;
  }
  return {};
}

bool delete_all_local_settings() {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return false;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  // Tested again under the lock, because the core may have been shut down while this thread waited
  // for it.
  if (!is_initialized()) return false;
  const auto dir = local_host_directory();
  if (dir.empty()) return false;
  database_handle db = open_database(dir, false);
  if (!db) {
    QLOG_WARN("cannot open the local Quillomat database in {} to delete the settings", dir);
    return false;
  }
  // The handle is moved in and comes back null on failure. It is released before the file's state
  // is recorded, as in save_blob_data.
  db = delete_settings_from_database(std::move(db));
  const bool deleted = db != nullptr;
  db.reset();
  if (!deleted) QLOG_WARN("deleted settings from database {} failed", database_file_path(dir));
  // This runs after a failed deletion too, as the database was opened for writing in either case.
  // It needs the lock that is still held here.
  record_local_info(context, true);
  return deleted;
}

}  // namespace quillomat
