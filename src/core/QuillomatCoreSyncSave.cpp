// Saving: host documents applied to the model, the model written to the local and the owned
// synced databases.

#include "core/QuillomatCoreSync.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreSyncInternal.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/Logger.h"
#include "foundation/MemoryUtils.h"
#include "foundation/StringUtilsUtf8.h"
#include "match/QuillomatExpansion.h"
#include "match/QuillomatRuleStatesJSON.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"
#include "platform/ProcessMemory.h"

namespace quillomat {

namespace internal {

namespace {

// The model written to this host's database in one synced directory.
QuillomatModel model_for_directory(const QuillomatCoreContext& context, const QuillomatDirectory& directory) {
  const QuillomatModel& model = *context.model;
  if (directory.access != access_mode::read_write) {
    QLOG_INFO("updating readonly {}", directory.path);
    QuillomatModel own(context.host_uuid, model.string_pool);
    own.timestamp = model.timestamp;
    if (auto host = model.hosts.find(context.host_uuid); host != model.hosts.end())
      own.hosts.emplace(host->first, host->second);
    return own;
  }
  if (directory.kind == directory_kind::team_synced) {
    QLOG_INFO("updating team readwrite {}", directory.path);
    return filter_model_for_team(model, directory.sets);
  }
  QLOG_INFO("updating personal readwrite {}", directory.path);
  uuid_set all_sets;
  all_sets.reserve(model.sets.size());
  for (const auto& [uuid, set] : model.sets) all_sets.insert(uuid);
  return filter_model_for_synced(model, all_sets);
}

bool write_owned_database(const std::filesystem::path& dir, const QuillomatModel& model) {
  database_handle db = create_database(dir);
  if (!db) return false;
  db = save_model_update_to_database(model, std::move(db));
  if (!db) return false;
  db.reset();
  return touch_database(dir);
}

// The host's model document for the context's host and pool, or the error text.
std::optional<QuillomatModel> parse_model_document(const QuillomatCoreContext& context, std::string_view text,
                                                   std::string& error) {
  if (!is_valid_utf8(text)) {
    error = "invalid model input JSON: invalid UTF8 input encoding";
    return std::nullopt;
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    error = "invalid model input JSON: UTF8 begins with BOM";
    return std::nullopt;
  }
  const boost::json::value value = parse_model_json_string(text, make_json_arena());
  if (!value.is_object()) {
    error = "cannot parse model input JSON";
    return std::nullopt;
  }
  if (std::string lines = verify_model_json_value(value); !lines.empty()) {
    error = "invalid model input JSON:\n" + lines;
    return std::nullopt;
  }
  identifier_map uuids;
  auto model = model_from_json_value(value, context.string_pool, uuids, {context.host_uuid, context.user_id});
  if (!model) {
    error = "cannot parse model input JSON";
    return std::nullopt;
  }
  // A rule that names its data only by digest needs them in the document, in memory or in the
  // local database; else the write would fail.
  const auto in_memory = [&](const sha256_digest& sha) {
    return model->expansions.contains(sha) || context.model->expansions.contains(sha);
  };
  digest_set asked;
  verify_model_expansion_data(value, [&](const sha256_digest& sha) {
    if (!in_memory(sha)) asked.insert(sha);
    return true;
  });
  if (!asked.empty()) {
    digest_set stored;
    if (const auto dir = local_host_directory(context); !dir.empty()) {
      if (const database_handle db = open_database(dir, true)) stored = load_blob_shas_among(db, asked);
    }
    if (std::string lines = verify_model_expansion_data(
            value, [&](const sha256_digest& sha) { return in_memory(sha) || stored.contains(sha); });
        !lines.empty()) {
      error = "invalid model input JSON:\n" + lines;
      return std::nullopt;
    }
  }
  model->host_uuid = context.host_uuid;
  return model;
}

}  // namespace

bool save_context_to_local(QuillomatCoreContext& context, bool, std::string* error,
                           std::span<const QuillomatStats> stats) {
  const auto dir = local_host_directory(context);
  if (dir.empty()) return true;
  if (!context.sync_state.local_damage.empty()) {
    QLOG_ERROR("the local quillomat database in {} is damaged ({}); it is not written", dir,
               context.sync_state.local_damage);
    if (error) *error = fmt::format("the local quillomat database is damaged ({})", context.sync_state.local_damage);
    context.sync_state.local_write_pending = true;
    return false;
  }
  QLOG_INFO("updating local {}", dir);
  bool result = false;
  clear_storage_error();
  database_handle db = open_database(dir, false);
  if (!db && error) {
    *error = last_storage_error().empty() ? fmt::format("cannot open the local quillomat database in {}", dir)
                                          : last_storage_error();
  }
  if (db) {
    db = save_model_update_to_database(*context.model, std::move(db), stats);
    if (db) {
      // The database's own (absolute) folder becomes the source of the expansion data it
      // holds, so that data dropped from memory can be read again from there.
      const std::string_view path = context.string_pool->intern(rules_database_path(db));
      const QuillomatModel& current = *context.model;
      // Only the digests of rules that name another source are looked up: a save after an
      // edit has a few of them, and reading every stored digest would cost a pass over the table.
      // Paths live in the core's pool: the same text is mostly the same view.
      const auto from_here = [&](const QuillomatRule& rule) {
        return rule.database_path.size() == path.size() &&
               (rule.database_path.data() == path.data() || rule.database_path == path);
      };
      digest_set elsewhere;
      for (const auto& [uuid, rule] : current.rules)
        if (!from_here(rule)) elsewhere.insert(rule.expansion_sha);
      if (!elsewhere.empty()) {
        const digest_set stored = elsewhere.size() * 4 < current.rules.size() ? load_blob_shas_among(db, elsewhere)
                                                                              : load_blob_shas_from_database(db);
        const auto needs_source = [&](const auto& r) {
          return !from_here(r.second) && stored.contains(r.second.expansion_sha);
        };
        const auto set_source = [&](auto& r) { r.second.database_path = path; };
        if (QuillomatModel* own = unshared_model(context)) {
          // The merged model of this save, not yet published: written in place.
          own->rules.update_if(needs_source, set_source);
        } else {
          // A copy shares the shards without such a rule.
          QuillomatModel model(current);
          if (model.rules.update_if(needs_source, set_source) > 0) replace_model_keeping_tables(context, std::move(model));
        }
      }
      db.reset();
      touch_database(dir);
      result = true;
    } else if (error) {
      *error = last_storage_error().empty() ? std::string("the database refused the write") : last_storage_error();
    }
  }
  context.sync_state.local_write_pending = !result;
  record_local_info(context, false);
  return result;
}

bool save_context_to_synced(QuillomatCoreContext& context, bool) {
  if (context.synced_directories.empty()) return true;
  QuillomatCoreSyncState& state = context.sync_state;
  bool result = true;
  for (const QuillomatDirectory* directory : ordered_records(std::as_const(context))) {
    if (!synced_folder_exists(hosts_directory(root_directory(*directory)))) {
      QLOG_WARN("quillomat directory no longer exists: {}, skipping", directory->path);
      continue;
    }
    const auto dir = synced_host_directory(*directory, context.host_uuid, true);
    if (!dir) {
      result = false;
      continue;
    }
    const QuillomatModel model = model_for_directory(context, *directory);
    bool current = true;
    if (!model_is_empty(model) && !write_owned_database(*dir, model)) {
      QLOG_ERROR("cannot write the synced quillomat database in {}", *dir);
      result = false;
      current = false;
    }
    if (const auto info = get_database_info(*dir)) {
      replace_known(state.known_databases, *info);
      if (current) state.owned_current_for[info->path.string()] = context.local_database.last_write_time;
    }
  }
  return result;
}

}  // namespace internal

using namespace internal;

std::string save_model(std::string_view model_json, bool force) {
  memory_usage_logger memory("save_model");
  QLOG_INFO("SAVE started");
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return "QuillomatCore not initialized";
  }
  if (!is_valid_utf8(model_json)) {
    QLOG_WARN("invalid UTF8 input encoding");
    return "invalid UTF8 input encoding";
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  return save_model_locked(context, model_json, force);
}

std::string internal::save_model_locked(QuillomatCoreContext& context, std::string_view model_json, bool force) {
  // A shut-down may have come between the caller's check and the lock.
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return "QuillomatCore not initialized";
  }
  dump_json_debug_file("save_input", [&] { return std::string(model_json); });
  const bool a = update_context_from_local(context, force);
  flush_cached_expansion_stats(context);
  std::string error;
  const std::optional<QuillomatModel> parsed = parse_model_document(context, model_json, error);
  // The document is applied together with its local write, as one step: when the write fails,
  // the model is what it was before the document, so a record the database refuses cannot stay
  // in memory and fail every later save of the process.
  const std::shared_ptr<const QuillomatModel> before_document = context.model;
  const bool pending_before = context.sync_state.local_write_pending;
  bool b = false;
  std::string local_error;
  // The document's statistics go with its records: no other save writes them.
  std::vector<QuillomatStats> new_stats;
  if (parsed) b = update_context_from_model(context, *parsed, &new_stats);
  if ((parsed || force) && (b || force || context.sync_state.local_write_pending)) {
    std::string reason;
    if (!save_context_to_local(context, force, &reason, new_stats)) {
      local_error = "the local model could not be saved: " + reason;
      QLOG_ERROR("the local model could not be saved: {}: {}", time_text(context.local_database.last_write_time),
                 reason);
      if (b) {
        context.model = before_document;
        context.sync_state.local_write_pending = pending_before;
        b = false;
      }
    }
  }
  drop_expansions_above_preload(context);
  if (!a && !b) {
    QLOG_INFO("local model up to date: {}", time_text(context.local_database.last_write_time));
  } else {
    QLOG_INFO("local model updated: {}", time_text(context.local_database.last_write_time));
    // Tables updated for a few rules leave little to give back, and trimming the heap would
    // make the next save fault in again the memory of its model copy.
    const bool few_changes = context.prepared_expansion_model && context.prepared_for.lock() == context.model;
    rebuild_expansion_model(context);
    refresh_search_context_models(context);
    publish_snapshot(context);
    if (!few_changes) platform::release_free_heap_memory();
  }
  if (!parsed) {
    QLOG_WARN("{}", error);
    dump_json_debug_file("save_input_error", [&] { return error; });
    return error;
  }
  if (!local_error.empty()) return local_error;
  uuid_set uuids;
  std::vector<interned_uuid> order;
  for (const QuillomatSet* set : rule_sets_ordered_by_rank(*parsed))
    if (uuids.insert(set->uuid).second) order.push_back(set->uuid);
  if (order.empty()) {
    for (const QuillomatRule* rule : rules_ordered_by_rank(*parsed))
      if (uuids.insert(rule->set_uuid).second) order.push_back(rule->set_uuid);
  }
  const QuillomatModel result =
      uuids.empty() ? QuillomatModel(context.host_uuid, context.string_pool) : filter_model(*context.model, uuids);
  // With the expansion model the rules carry their states, as the getters write them.
  static const QuillomatExpansionModel no_expansion_model;
  std::string text =
      model_to_json_string(result, context.expansion_model ? *context.expansion_model : no_expansion_model);
  dump_json_debug_file("save_output", [&] { return text; });
  QLOG_INFO("SAVE done");
  return text;
}

}  // namespace quillomat
