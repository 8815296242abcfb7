// Loading the databases and merging what they bring into the context's model.

#include "core/QuillomatCoreSync.h"

#include <algorithm>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreSyncInternal.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelHousekeeping.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace internal {

namespace {

constexpr int max_synced_opens = 5;

// A record update counts; statistics alone do not (every load brings all of them again), nor
// expansion data that no rule of the model uses: a database keeps the data of old rule
// versions, every load brings them again, and counting them made two hosts rewrite their
// databases for each other without end.
bool has_records(const QuillomatModel& update, const QuillomatModel& model) {
  if (!update.hosts.empty() || !update.sets.empty() || !update.rules.empty() || !update.subscriptions.empty() ||
      !update.variables.empty() || !update.extensions.empty())
    return true;
  if (update.expansions.empty()) return false;
  return std::any_of(model.rules.begin(), model.rules.end(),
                     [&](const auto& rule) { return update.expansions.contains(rule.second.expansion_sha); });
}

struct stats_key_hash {
  std::size_t operator()(const QuillomatStats& s) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(to_ticks(s.end_timestamp));
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(boost::hash<boost::uuids::uuid>{}(s.rule_uuid.get()));
    mix(boost::hash<boost::uuids::uuid>{}(s.host_uuid.get()));
    mix(std::hash<std::int64_t>{}(to_ticks(s.begin_timestamp)));
    mix(std::hash<std::int64_t>{}(to_ticks(s.rule_timestamp)));
    mix(std::hash<std::uint64_t>{}(s.expansion_count));
    return h;
  }
};
struct stats_key_equal {
  bool operator()(const QuillomatStats& a, const QuillomatStats& b) const noexcept {
    return a.host_uuid == b.host_uuid && a.rule_uuid == b.rule_uuid && a.rule_timestamp == b.rule_timestamp &&
           a.begin_timestamp == b.begin_timestamp && a.end_timestamp == b.end_timestamp &&
           a.expansion_count == b.expansion_count;
  }
};

// A database load brings every statistics row it holds; the rows the model has already must
// not be counted twice.
void drop_known_stats(QuillomatModel& update, const QuillomatModel& model) {
  if (update.stats.empty()) return;
  boost::unordered_flat_set<QuillomatStats, stats_key_hash, stats_key_equal> known(model.stats.begin(),
                                                                                   model.stats.end());
  update.stats.erase(std::remove_if(update.stats.begin(), update.stats.end(),
                                    [&](const QuillomatStats& s) { return !known.insert(s).second; }),
                     update.stats.end());
}

time_point stored_time(time_point t) {
  const std::int64_t count = to_ticks(t);
  return from_ticks(count - count % ticks_per_millisecond);
}

// Whether a version says what the held one says, whatever its time stamp.
template <typename Record>
bool same_content(Record version, const Record& held) {
  version.timestamp = held.timestamp;
  return version == held;
}

bool same_content(QuillomatRule version, QuillomatRule held) {
  // What the loader and the matcher add to a held rule is no content.
  for (QuillomatRule* rule : {&version, &held}) {
    rule->database_path = {};
    rule->effective_abbreviation.clear();
    rule->platform_support = 0;
  }
  version.timestamp = held.timestamp;
  return version == held;
}

// The tables keep milliseconds: the records a document brings get the times they will read
// back with, so the running model shows what is stored. A version newer than the held one
// that falls into the held one's millisecond goes to the next millisecond, else the stored
// copy could not be told from the older version and the older one would come back; one that
// says what the held one says is no new version.
template <typename Record, typename OtherTimes>
void use_stored_times(record_map<Record>& records, const record_map<Record>& held, OtherTimes&& other_times) {
  std::vector<interned_uuid> unchanged;
  for (auto& [uuid, record] : records.writable()) {
    record.timestamp = stored_time(record.timestamp);
    record.base_timestamp = stored_time(record.base_timestamp);
    other_times(record);
    const auto found = held.find(uuid);
    if (found == held.end() || record.timestamp > found->second.timestamp) continue;
    if (same_content(record, found->second)) {
      unchanged.push_back(uuid);
    } else {
      record.timestamp = stored_time(found->second.timestamp) + ticks(ticks_per_millisecond);
    }
  }
  for (const interned_uuid& uuid : unchanged) records.erase(uuid);
}

void use_stored_times(QuillomatModel& update, const QuillomatModel& held) {
  const auto none = [](auto&) {};
  use_stored_times(update.hosts, held.hosts, none);
  use_stored_times(update.sets, held.sets, [](QuillomatSet& set) {
    set.import_timestamp = stored_time(set.import_timestamp);
    set.publication_timestamp = stored_time(set.publication_timestamp);
  });
  use_stored_times(update.rules, held.rules, none);
  use_stored_times(update.subscriptions, held.subscriptions, [](QuillomatSetSubscription& s) {
    s.publication_timestamp = stored_time(s.publication_timestamp);
    s.latest_check_timestamp = stored_time(s.latest_check_timestamp);
    s.latest_failed_timestamp = stored_time(s.latest_failed_timestamp);
  });
  use_stored_times(update.variables, held.variables, none);
  use_stored_times(update.extensions, held.extensions, none);
  for (QuillomatStats& s : update.stats) {
    s.rule_timestamp = stored_time(s.rule_timestamp);
    s.begin_timestamp = stored_time(s.begin_timestamp);
    s.end_timestamp = stored_time(s.end_timestamp);
  }
}

void merge_into_context(QuillomatCoreContext& context, QuillomatModel& update) {
  drop_known_stats(update, *context.model);
  context.model = std::make_shared<QuillomatModel>(merge_model(*context.model, update));
}

// Whether two versions of a set give their rules the same order, states and abbreviations.
bool same_for_tables(const QuillomatSet& a, const QuillomatSet& b) {
  return compare_rank(a.rank, b.rank) == 0 && a.applications == b.applications && a.deleted == b.deleted &&
         a.enabled == b.enabled && a.expand == b.expand && a.letter_case == b.letter_case &&
         a.common_prefix == b.common_prefix && a.common_suffix == b.common_suffix && a.macros == b.macros;
}

// Whether a new set's rules go only into caches the tables have: a set that names another
// application needs a cache of its own, and the global sets' rules join it.
bool set_fits_tables(const QuillomatExpansionModel& tables, const QuillomatSet& set) {
  const auto has_cache = [&](std::string_view id) {
    return std::any_of(tables.caches.begin(), tables.caches.end(),
                       [&](const QuillomatExpansionCache& cache) { return cache.application_id == id; });
  };
  if (!has_cache("")) return false;
  return std::all_of(set.applications.begin(), set.applications.end(),
                     [&](const auto& entry) { return has_cache(entry.first); });
}

// A difference that changes a few rules and no set in what the tables use of it: the tables of the model before it are
// updated for those rules, and the merged model's rules take what the tables learnt of them,
// as a rebuild would give them. Null where a rebuild is due.
}  // namespace

expansion_model_ptr prepare_rule_changes(const QuillomatCoreContext& context, QuillomatModel& merged,
                                         const QuillomatModel& difference) {
  if (!context.expansion_model || context.expansion_model_for.lock() != context.model) return nullptr;
  if (difference.rules.size() * 16 > merged.rules.size()) return nullptr;
  const QuillomatModel& before = *context.model;
  if (context.expansion_model->order.size() != before.rules.size()) return nullptr;
  uuid_set changed;
  for (const auto& [uuid, rule] : difference.rules) changed.insert(uuid);
  uuid_set new_sets;
  for (const auto& [uuid, set] : difference.sets) {
    const auto old = before.sets.find(uuid);
    if (old == before.sets.end()) {
      new_sets.insert(uuid);
      if (!set_fits_tables(*context.expansion_model, set)) return nullptr;
    } else if (!same_for_tables(old->second, set)) {
      return nullptr;
    }
  }
  // The rules a new set adopts change state too.
  if (!new_sets.empty())
    for (const auto& [uuid, rule] : merged.rules)
      if (new_sets.contains(rule.set_uuid)) changed.insert(uuid);
  expansion_model_ptr tables = update_expansion_model(merged, *context.expansion_model, changed);
  for (const interned_uuid& uuid : changed) {
    const auto rule = merged.rules.find(uuid);
    const auto info = tables->rules.find(uuid);
    if (rule == merged.rules.end() || info == tables->rules.end()) continue;
    rule->second.effective_abbreviation = info->second.effective_abbreviation;
    if (info->second.platform_support != 0) rule->second.platform_support = info->second.platform_support;
  }
  return tables;
}

bool update_context_from_local(QuillomatCoreContext& context, bool force) {
  const auto dir = local_host_directory(context);
  if (dir.empty()) return false;
  const auto file = database_file_path(dir);
  std::error_code ec;
  const auto file_time = std::filesystem::last_write_time(file, ec);
  if (ec) {
    QLOG_WARN("cannot read last_write_time {}: {}", file, ec.message());
    return false;
  }
  const time_point t = to_time_point(file_time);
  QLOG_DEBUG("last_write_time {}: {}", file, time_text(t));
  if (!force && t == context.local_database.last_write_time) {
    QLOG_INFO("no changes to the local quillomat database in {}", dir);
    return false;
  }
  const database_handle db = open_database(dir, true);
  if (!db) {
    QLOG_ERROR("cannot open the local quillomat database in {}", dir);
    return false;
  }
  QLOG_INFO("load changes from the local quillomat database in {}", dir);
  auto update = lifecycle_hooks().load_model_update(db, *context.model, context.preload_level);
  if (!update) {
    QLOG_ERROR("cannot load the local quillomat database in {}", dir);
    if (auto damage = database_damage(db)) {
      QLOG_ERROR("the local quillomat database in {} is damaged: {}; nothing is written to it", dir, *damage);
      context.sync_state.local_damage = std::move(*damage);
    }
    return false;
  }
  context.sync_state.local_damage.clear();
  const time_point old_time = context.local_database.last_write_time;
  context.local_database.last_write_time = t;
  if (!has_records(*update, *context.model)) {
    // Nothing new (statistics or settings written meanwhile): what was current stays so.
    for (auto& [path, time] : context.sync_state.owned_current_for)
      if (time == old_time) time = t;
    return false;
  }
  merge_into_context(context, *update);
  return true;
}

bool update_context_from_synced(QuillomatCoreContext& context, bool force) {
  if (context.synced_directories.empty()) return false;
  QuillomatCoreSyncState& state = context.sync_state;
  int opened = 0;
  bool new_database = false;
  bool settings_changed = false;
  bool loaded = false;
  for (QuillomatDirectory* directory : ordered_records(context)) {
    if (opened >= max_synced_opens) break;
    const auto hosts_path = hosts_directory(root_directory(*directory));
    if (!synced_folder_exists(hosts_path)) {
      QLOG_WARN("the synced quillomat directory no longer exists: {}, skipping", directory->path);
      continue;
    }
    const auto hosts = synced_hosts_directory(*directory);
    if (!hosts) continue;
    for (const database_info& info : enumerate_real_databases(*hosts)) {
      if (opened >= max_synced_opens) break;
      if (const auto failed = state.failed_databases.find(info);
          failed != state.failed_databases.end() && failed->last_write_time == info.last_write_time)
        continue;
      const auto known = state.known_databases.find(info);
      if (!force && known != state.known_databases.end() && known->last_write_time == info.last_write_time) {
        QLOG_INFO("no changes to the synced quillomat database in {}", info.path);
        continue;
      }
      ++opened;
      const database_handle db = open_database(info.path, true);
      if (!db) {
        QLOG_WARN("cannot open the synced quillomat database in {}", info.path);
        replace_known(state.failed_databases, info);
        continue;
      }
      QLOG_INFO("load changes from the synced quillomat database in {}", info.path);
      // A database that stalls is skipped like one that cannot be opened.
      const load_time_limit limit(db);
      auto update = lifecycle_hooks().load_model_update(db, *context.model, context.preload_level);
      if (!update) {
        QLOG_WARN("cannot load the synced quillomat database in {}", info.path);
        replace_known(state.failed_databases, info);
        continue;
      }
      state.failed_databases.erase(info);
      if (directory->kind == directory_kind::team_synced) {
        if (const auto added = add_team_directory_sets(*directory, update->sets); added > 0) {
          QLOG_INFO("updated reference sets for {} with {} sets", directory->label, added);
          settings_changed = true;
        }
      }
      if (has_records(*update, *context.model)) {
        loaded = true;
        merge_into_context(context, *update);
      }
      if (known == state.known_databases.end()) new_database = true;
      replace_known(state.known_databases, info);
    }
  }
  if (settings_changed) save_synced_dirs_settings(context);
  return new_database || settings_changed || loaded;
}

namespace {

// A rule a host saves into a set that a package reached is made when it is saved, whatever
// base time the host sends back with it: stamped at or before the set's import time (a save
// right after an import, or once a later import moved that time past it) it would else read
// as the package's content of that base time, and a package no newer than the edit would
// overwrite it.
void keep_local_content_times(QuillomatModel& update, const QuillomatModel& held) {
  for (auto& [uuid, rule] : update.rules.writable()) {
    // A host may send the set back without its import time.
    time_point imported{};
    for (const QuillomatModel* model : {static_cast<const QuillomatModel*>(&update), &held})
      if (const QuillomatSet* set = find_set(*model, rule.set_uuid)) imported = std::max(imported, set->import_timestamp);
    if (!is_zero(imported)) rule.base_timestamp = rule.timestamp;
  }
}

}  // namespace

bool update_context_from_model(QuillomatCoreContext& context, const QuillomatModel& model,
                               std::vector<QuillomatStats>* new_stats) {
  if (model_is_empty(model)) return false;
  QuillomatModel difference = model_difference(model, *context.model);
  dump_json_debug_file("sync_input_update", [&] { return model_to_json_string(difference); });
  if (model_is_empty(difference)) {
    QLOG_INFO("no update from the incoming model {}", time_text(model.timestamp));
    return false;
  }
  use_stored_times(difference, *context.model);
  keep_local_content_times(difference, *context.model);
  drop_unreferenced_expansions(difference);
  // Statistics are no versions: one the context holds already would be counted twice, and a
  // document that brings only such is no update.
  drop_known_stats(difference, *context.model);
  if (model_is_empty(difference)) {
    QLOG_INFO("no update from the incoming model {}", time_text(model.timestamp));
    return false;
  }
  QLOG_INFO("incoming model {} update for {} sets, {} hosts, {} rules, {} variables, {} extensions, {} stats",
            time_text(model.timestamp), difference.sets.size(), difference.hosts.size(), difference.rules.size(),
            difference.variables.size(), difference.extensions.size(), difference.stats.size());
  if (new_stats) new_stats->assign(difference.stats.begin(), difference.stats.end());
  QuillomatModel merged = merge_model(*context.model, difference);
  expansion_model_ptr prepared = prepare_rule_changes(context, merged, difference);
  context.model = std::make_shared<QuillomatModel>(std::move(merged));
  context.prepared_expansion_model = std::move(prepared);
  context.prepared_for = context.model;
  return true;
}

}  // namespace internal
}  // namespace quillomat
