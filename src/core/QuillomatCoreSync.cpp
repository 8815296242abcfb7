#include "core/QuillomatCoreSync.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/json/serialize.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "match/QuillomatExpansion.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/MemoryUtils.h"
#include "foundation/StringUtilsUtf8.h"
#include "match/QuillomatExpansion.h"
#include "match/QuillomatRuleStatesJSON.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONSettings.h"
#include "model/QuillomatJSONSyncedDirectories.h"
#include "model/QuillomatModelHousekeeping.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"
#include "platform/ProcessMemory.h"
#include "platform/RealDirectories.h"

namespace quillomat {

namespace internal {

namespace {

constexpr int max_synced_opens = 5;

time_point to_time_point(std::filesystem::file_time_type t) {
  return std::chrono::time_point_cast<time_point::duration>(std::filesystem::file_time_type::clock::to_sys(t));
}

std::string time_text(time_point t) { return to_utc_iso_time_stamp_str(t); }

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

std::filesystem::path local_host_directory(const QuillomatCoreContext& context) {
  if (context.local_directory.path.empty()) return {};
  return host_directory(root_directory(context.local_directory), context.host_uuid);
}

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
  for (auto& [uuid, record] : records) {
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

// A copy of the model whose rules keep their order and states: tables prepared for the old
// model serve the copy too.
void replace_model_keeping_tables(QuillomatCoreContext& context, QuillomatModel model) {
  const bool prepared = context.prepared_expansion_model && context.prepared_for.lock() == context.model;
  context.model = std::make_shared<QuillomatModel>(std::move(model));
  if (prepared) context.prepared_for = context.model;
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

namespace {

}  // namespace

QuillomatModel* unshared_model(QuillomatCoreContext& context) {
  if (!context.model || context.model.use_count() != 1) return nullptr;
  // Every context model is made non-const (see the context's model).
  return const_cast<QuillomatModel*>(context.model.get());
}

void record_local_info(QuillomatCoreContext& context, bool records_unchanged) {
  const auto dir = local_host_directory(context);
  if (dir.empty()) return;
  const auto info = get_database_info(dir);
  if (!info) return;
  const time_point old_time = context.local_database.last_write_time;
  const time_point new_time = to_time_point(info->last_write_time);
  if (records_unchanged) {
    for (auto& [path, time] : context.sync_state.owned_current_for)
      if (time == old_time) time = new_time;
  }
  context.local_database =
      QuillomatCoreDatabaseInfo{info->path.string(), new_time, pack_database_version(info->version)};
}

namespace {

void replace_known(database_info_set& set, const database_info& info) {
  set.erase(info);
  set.insert(info);
}

// The databases in the real folders below the hosts folder; a link is never followed, so a
// planted link cannot make another folder (the local database, say) pass for a host's.
std::vector<database_info> enumerate_real_databases(const std::filesystem::path& hosts) {
  std::vector<database_info> result;
  std::error_code ec;
  std::filesystem::directory_iterator it(hosts, ec);
  if (ec) {
    QLOG_WARN("directory_iterator {} failed with error {}", hosts, ec.message());
    return result;
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!platform::is_real_directory(it->path())) {
      if (it->is_symlink(ec)) QLOG_WARN("skipping the link {} below a synced directory", it->path());
      continue;
    }
    if (auto info = get_database_info(it->path())) result.push_back(std::move(*info));
  }
  if (ec) throw std::filesystem::filesystem_error("directory_iterator::operator++", hosts, ec);
  std::sort(result.begin(), result.end(),
            [](const database_info& a, const database_info& b) { return a.path < b.path; });
  return result;
}

// Synced records in a fixed order.
std::vector<QuillomatDirectory*> ordered_records(QuillomatCoreContext& context) {
  std::vector<QuillomatDirectory*> list;
  for (auto& [uuid, directory] : context.synced_directories) list.push_back(&directory);
  std::sort(list.begin(), list.end(), [](const QuillomatDirectory* a, const QuillomatDirectory* b) {
    if (a->path != b->path) return a->path < b->path;
    return uuid_less{}(a->uuid, b->uuid);
  });
  return list;
}
std::vector<const QuillomatDirectory*> ordered_records(const QuillomatCoreContext& context) {
  std::vector<const QuillomatDirectory*> list;
  for (QuillomatDirectory* d : ordered_records(const_cast<QuillomatCoreContext&>(context))) list.push_back(d);
  return list;
}

// Whether the synced folder still exists; missing (or a dangling link) gives false, another
// status failure throws.
bool synced_folder_exists(const std::filesystem::path& hosts) {
  std::error_code ec;
  const auto status = std::filesystem::status(hosts, ec);
  if (ec && !is_not_found(ec)) throw std::filesystem::filesystem_error("exists", hosts, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

void drop_expansions_above_preload(QuillomatCoreContext& context) {
  // A model already checked at this level holds nothing above it: a sync that changed nothing
  // must not pay a pass over every expansion. Callers hold the core mutex.
  static std::weak_ptr<const QuillomatModel> checked_model;
  static expansion_preload_option checked_level = expansion_preload_option::level_0;
  if (checked_model.lock() == context.model && checked_level == context.preload_level) return;
  const std::uint64_t limit = expansion_preload_limit(context.preload_level);
  const bool any = std::any_of(context.model->expansions.begin(), context.model->expansions.end(),
                               [&](const auto& e) { return e.second.data.size() > limit; });
  if (any) {
    QuillomatModel model(*context.model);
    drop_preloaded_expansions_above(model, context.preload_level);
    replace_model_keeping_tables(context, std::move(model));
  }
  checked_model = context.model;
  checked_level = context.preload_level;
}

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
  drop_unreferenced_expansions(difference);
  if (model_is_empty(difference)) {
    QLOG_INFO("no update from the incoming model {}", time_text(model.timestamp));
    return false;
  }
  QLOG_INFO("incoming model {} update for {} sets, {} hosts, {} rules, {} variables, {} extensions, {} stats",
            time_text(model.timestamp), difference.sets.size(), difference.hosts.size(), difference.rules.size(),
            difference.variables.size(), difference.extensions.size(), difference.stats.size());
  // Statistics are no versions: one the context holds already would be counted twice.
  drop_known_stats(difference, *context.model);
  if (new_stats) new_stats->assign(difference.stats.begin(), difference.stats.end());
  QuillomatModel merged = merge_model(*context.model, difference);
  expansion_model_ptr prepared = prepare_rule_changes(context, merged, difference);
  context.model = std::make_shared<QuillomatModel>(std::move(merged));
  context.prepared_expansion_model = std::move(prepared);
  context.prepared_for = context.model;
  return true;
}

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
      digest_set elsewhere;
      for (const auto& [uuid, rule] : current.rules)
        if (rule.database_path != path) elsewhere.insert(rule.expansion_sha);
      const digest_set stored = elsewhere.size() * 4 < current.rules.size() ? load_blob_shas_among(db, elsewhere)
                                                                            : load_blob_shas_from_database(db);
      const auto needs_source = [&](const QuillomatRule& rule) {
        return rule.database_path != path && stored.contains(rule.expansion_sha);
      };
      if (!elsewhere.empty() &&
          std::any_of(current.rules.begin(), current.rules.end(), [&](const auto& r) { return needs_source(r.second); })) {
        if (QuillomatModel* own = unshared_model(context)) {
          // The merged model of this save, not yet published: no copy of every rule.
          for (auto& [uuid, rule] : own->rules)
            if (needs_source(rule)) rule.database_path = path;
        } else {
          QuillomatModel model(current);
          for (auto& [uuid, rule] : model.rules)
            if (needs_source(rule)) rule.database_path = path;
          replace_model_keeping_tables(context, std::move(model));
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

bool owned_synced_needs_update(const QuillomatCoreContext& context) {
  for (const QuillomatDirectory* directory : ordered_records(context)) {
    if (directory->access != access_mode::read_write) continue;
    std::error_code ec;
    // A directory that is gone cannot be brought up to date; the sync logs and skips it.
    if (!std::filesystem::is_directory(directory->path, ec)) continue;
    const auto dir = host_directory(root_directory(*directory), context.host_uuid);
    const auto info = get_database_info(dir);
    if (!info) {
      QLOG_INFO("owned synced quillomat database may need schema update: {}", dir);
      return true;
    }
    const auto known = context.sync_state.known_databases.find(*info);
    const auto current = context.sync_state.owned_current_for.find(info->path.string());
    if (known == context.sync_state.known_databases.end() || known->last_write_time != info->last_write_time ||
        current == context.sync_state.owned_current_for.end() ||
        current->second != context.local_database.last_write_time) {
      QLOG_INFO("owned synced quillomat database needs an update: {}", dir);
      return true;
    }
  }
  QLOG_INFO("no owned synced quillomat database needs an update");
  return false;
}

bool model_update_available(const QuillomatCoreContext& context) {
  const auto dir = local_host_directory(context);
  if (!dir.empty()) {
    const auto file = database_file_path(dir);
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(file, ec);
    if (ec) {
      QLOG_WARN("cannot read last_write_time {}: {}", file, ec.message());
    } else if (to_time_point(t) != context.local_database.last_write_time) {
      QLOG_INFO("local quillomat database changed at {}", time_text(to_time_point(t)));
      return true;
    }
  }
  for (const QuillomatDirectory* directory : ordered_records(context)) {
    const auto hosts_path = hosts_directory(root_directory(*directory));
    if (!synced_folder_exists(hosts_path)) continue;
    const auto hosts = synced_hosts_directory(*directory);
    if (!hosts) continue;
    for (const database_info& info : enumerate_real_databases(*hosts)) {
      if (const auto failed = context.sync_state.failed_databases.find(info);
          failed != context.sync_state.failed_databases.end() && failed->last_write_time == info.last_write_time)
        continue;
      const auto known = context.sync_state.known_databases.find(info);
      if (known == context.sync_state.known_databases.end() || known->last_write_time != info.last_write_time) {
        QLOG_INFO("a synced quillomat database changed: {}", info.path);
        return true;
      }
    }
  }
  QLOG_INFO("no update available");
  return false;
}

bool flush_cached_expansion_stats(QuillomatCoreContext& context) {
  if (context.expansion_stats.size() == 0) return false;
  if (!flush_expansion_stats()) return false;
  // Our own write: the next sync must not take it for a change.
  record_local_info(context, true);
  return true;
}

void rebuild_expansion_model(QuillomatCoreContext& context) {
  lifecycle_hooks().rebuild_expansion_model(context);
  log_model_stats(*context.model);
  log_database_stats();
}

bool save_synced_dirs_settings(QuillomatCoreContext& context) {
  const auto dir = local_host_directory(context);
  database_handle db = open_database(dir, false);
  if (!db) {
    QLOG_ERROR("cannot open the local quillomat database in {}", dir);
    return false;
  }
  const time_point stamp = now();
  std::vector<QuillomatSetting> settings;
  for (const auto& [key, kind] : {std::pair{"personal_synced_directories", directory_kind::personal_synced},
                                  std::pair{"team_synced_directories", directory_kind::team_synced}}) {
    const boost::json::array array = synced_directories_to_json_value(context.synced_directories, kind, {});
    settings.push_back(QuillomatSetting{stamp, key, boost::json::serialize(array)});
  }
  db = save_settings_to_database(settings, std::move(db));
  const bool saved = db != nullptr;
  db.reset();
  if (!saved) QLOG_ERROR("saving synced dir settings to the database {} failed", dir);
  record_local_info(context, true);
  return saved;
}

void forget_unconfigured_databases(QuillomatCoreContext& context) {
  std::vector<std::filesystem::path> roots;
  for (const auto& [uuid, directory] : context.synced_directories) roots.push_back(root_directory(directory));
  const auto below_configured = [&](const std::filesystem::path& path) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::filesystem::path& root) {
      const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
      return r == root.end();
    });
  };
  QuillomatCoreSyncState& state = context.sync_state;
  boost::unordered::erase_if(state.known_databases, [&](const database_info& i) { return !below_configured(i.path); });
  boost::unordered::erase_if(state.failed_databases, [&](const database_info& i) { return !below_configured(i.path); });
  boost::unordered::erase_if(state.owned_current_for, [&](const auto& e) { return !below_configured(e.first); });
}

QuillomatModel filter_model_for_team(const QuillomatModel& model, const uuid_set& sets) {
  QuillomatModel result(model.host_uuid, model.string_pool);
  result.timestamp = model.timestamp;
  uuid_set kept_records;
  uuid_set kept_hosts;
  for (const auto& [uuid, set] : model.sets) {
    if (!sets.contains(uuid) || set.storage == storage_kind::local) continue;
    result.sets.emplace(uuid, set);
    kept_records.insert(uuid);
    kept_hosts.insert(set.host_uuid);
  }
  for (const auto& [uuid, rule] : model.rules) {
    if (!result.sets.contains(rule.set_uuid)) continue;
    result.rules.emplace(uuid, rule);
    kept_records.insert(uuid);
    kept_hosts.insert(rule.host_uuid);
    if (auto data = model.expansions.find(rule.expansion_sha); data != model.expansions.end())
      result.expansions.emplace(data->first, data->second);
  }
  for (const auto& [uuid, subscription] : model.subscriptions) {
    if (!result.sets.contains(subscription.set_uuid)) continue;
    result.subscriptions.emplace(uuid, subscription);
    kept_hosts.insert(subscription.host_uuid);
  }
  for (const auto& [uuid, extension] : model.extensions) {
    if (!kept_records.contains(extension.reference_uuid)) continue;
    result.extensions.emplace(uuid, extension);
    kept_hosts.insert(extension.host_uuid);
  }
  for (const auto& [uuid, host] : model.hosts)
    if (kept_hosts.contains(uuid)) result.hosts.emplace(uuid, host);
  result.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(result);
  return result;
}

}  // namespace internal

using namespace internal;

bool update_model(bool force) {
  QLOG_INFO("SYNC started");
  memory_usage_logger memory("update_model");
  if (!is_initialized()) {
    QLOG_ERROR("QuillomatCore not initialized");
    return false;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  const auto before_model = context.model;
  const auto before_dirs = context.synced_directories.size();
  const bool a = update_context_from_local(context, force);
  const bool b = update_context_from_synced(context, force);
  const bool c = owned_synced_needs_update(context);
  flush_cached_expansion_stats(context);
  drop_expansions_above_preload(context);
  if (b || force || context.sync_state.local_write_pending) {
    if (!save_context_to_local(context, force))
      QLOG_ERROR("the local model could not be saved: {}", time_text(context.local_database.last_write_time));
  }
  if (a || b || c || force) {
    if (!save_context_to_synced(context, force))
      QLOG_ERROR("the synced model could not be saved: {}", time_text(context.local_database.last_write_time));
  }
  if (a || b || c) {
    QLOG_INFO("local model updated: {}", time_text(context.local_database.last_write_time));
    rebuild_expansion_model(context);
  } else {
    QLOG_INFO("local model up to date: {}", time_text(context.local_database.last_write_time));
  }
  if (context.model != before_model || a || b || c || before_dirs != context.synced_directories.size())
    publish_snapshot(context);
  if (a || b || c) platform::release_free_heap_memory();
  QLOG_INFO("SYNC done");
  return a || b || c;
}

std::string save_model(std::string_view model_json, bool force) {
  memory_usage_logger memory("save_model");
  QLOG_INFO("SAVE started");
  if (!is_initialized()) {
    QLOG_ERROR("QuillomatCore not initialized");
    return "QuillomatCore not initialized";
  }
  if (!is_valid_utf8(model_json)) {
    QLOG_ERROR("invalid UTF8 input encoding");
    return "invalid UTF8 input encoding";
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  return save_model_locked(context, model_json, force);
}

std::string internal::save_model_locked(QuillomatCoreContext& context, std::string_view model_json, bool force) {
  // A shut-down may have come between the caller's check and the lock.
  if (!is_initialized()) {
    QLOG_ERROR("QuillomatCore not initialized");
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

bool model_update_available() {
  if (!is_initialized()) {
    QLOG_ERROR("QuillomatCore not initialized");
    return false;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  return model_update_available(std::as_const(context));
}

bool owned_synced_needs_update() {
  if (!is_initialized()) {
    QLOG_ERROR("QuillomatCore not initialized");
    return false;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  return owned_synced_needs_update(std::as_const(context));
}

int update_local_settings(std::string_view settings_json) {
  if (!is_initialized()) {
    QLOG_ERROR("QuillomatCore not initialized");
    return 0;
  }
  if (!is_valid_utf8(settings_json)) {
    QLOG_WARN("invalid settings input JSON: invalid UTF8 input encoding");
    return 0;
  }
  if (settings_json.starts_with("\xEF\xBB\xBF")) {
    QLOG_WARN("invalid settings input JSON: UTF8 begins with BOM");
    return 0;
  }
  const setting_list settings = settings_from_json_string(settings_json);
  if (settings.empty()) return 0;
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  const auto dir = local_host_directory(context);
  database_handle db = save_settings_to_database(settings, open_database(dir, false));
  const bool saved = db != nullptr;
  db.reset();
  if (!saved) QLOG_ERROR("saving settings to database {} failed", dir);
  record_local_info(context, true);
  return saved ? 1 : 0;
}

}  // namespace quillomat
