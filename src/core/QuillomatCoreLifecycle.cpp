#include "core/QuillomatCoreLifecycle.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/std.h>

#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreEvaluation.h"
#include "core/QuillomatCoreLogging.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "core/QuillomatCoreTimeZones.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/Logger.h"
#include "foundation/MemoryUtils.h"
#include "model/QuillomatModelMerge.h"
#include "platform/ProcessMemory.h"
#include "platform/TempDirectory.h"

namespace quillomat {

namespace internal {

namespace {

constexpr int core_api_version = 4101;

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The file type, "not found" for a missing path; any other failure throws.
std::filesystem::file_type status_of(const std::filesystem::path& path, const char* operation) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec && !is_not_found(ec)) throw std::filesystem::filesystem_error(operation, path, ec);
  return ec ? std::filesystem::file_type::not_found : status.type();
}

bool is_directory_checked(const std::filesystem::path& path) {
  return status_of(path, "status") == std::filesystem::file_type::directory;
}

// What the hosts folder holds besides verified databases: entries that may hold data, and the
// empty host folders a start killed before its database existed leaves behind.
struct hosts_entries {
  bool holds_data = false;
  std::vector<interned_uuid> empty_hosts;
};

// A database being made lives under "sets.qldb.new-..." until it is complete.
bool holds_files_but_unfinished_databases(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->path().filename().string().starts_with(std::string(database_file_name) + ".new-")) return true;
  return static_cast<bool>(ec);
}

hosts_entries scan_hosts_entries(const std::filesystem::path& dir) {
  hosts_entries found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code entry_ec;
    const bool empty_host = is_uuid_str(name) && it->symlink_status(entry_ec).type() == std::filesystem::file_type::directory &&
                            !holds_files_but_unfinished_databases(it->path());
    if (empty_host) {
      found.empty_hosts.push_back(uuid_from_str(name));
    } else {
      found.holds_data = true;
    }
  }
  if (ec) found.holds_data = true;
  std::sort(found.empty_hosts.begin(), found.empty_hosts.end(),
            [](const interned_uuid& a, const interned_uuid& b) { return to_string(a) < to_string(b); });
  return found;
}

time_point to_time_point(std::filesystem::file_time_type t) {
  return std::chrono::time_point_cast<time_point::duration>(std::filesystem::file_time_type::clock::to_sys(t));
}

core_lifecycle_hooks default_hooks() {
  core_lifecycle_hooks hooks;
  hooks.install_time_zone_database = [](const std::filesystem::path& cache_dir) { expand_time_zone_data(cache_dir); };
  hooks.set_up_synced_directories = set_up_synced_directories_from_settings;
  hooks.rebuild_expansion_model = &install_expansion_model;
  hooks.load_model_update = [](const database_handle& db, const QuillomatModel& model,
                                expansion_preload_option option) {
    return load_model_update_from_database(db, model, option);
  };
  hooks.save_stats = [](const std::filesystem::path& host_dir, std::span<const QuillomatStats> stats) {
    database_handle db = open_database(host_dir, false);
    if (!db) {
      QLOG_WARN("cannot open the local quillomat database {}", host_dir / database_file_name);
      return false;
    }
    return save_stats_to_database(stats, std::move(db)) != nullptr;
  };
  hooks.forced_backup = [](const database_handle& db, const std::filesystem::path& local_root) {
    return cleanup_and_create_backup_database(db, true, local_root);
  };
  return hooks;
}

// Writes the cached statistics of the state the snapshot describes; false when they stay.
bool write_cached_stats(QuillomatCoreContext& context, const QuillomatCoreSnapshot& state) {
  std::vector<QuillomatStats> entries = context.expansion_stats.take_all();
  if (entries.empty()) return true;
  QLOG_DEBUG("found {} cached expansion stats", entries.size());
  const auto host_dir = host_directory(root_directory(state.local_directory), state.host_uuid);
  if (lifecycle_hooks().save_stats(host_dir, entries)) return true;
  QLOG_WARN("cannot save {} cached expansion stats to the local quillomat database {}", entries.size(), host_dir);
  context.expansion_stats.restore(entries);
  return false;
}

}  // namespace

core_lifecycle_hooks& lifecycle_hooks() {
  static core_lifecycle_hooks hooks = default_hooks();
  return hooks;
}

void restore_default_lifecycle_hooks() { lifecycle_hooks() = default_hooks(); }

int is_base_directory(std::string_view path_text) {
  if (path_text.empty()) return 0;
  const std::filesystem::path path(path_text);
  if (status_of(path, "exists") != std::filesystem::file_type::directory) return 0;
  std::filesystem::path root = path / local_root_name;
  if (!is_directory_checked(root)) root = path / synced_root_name;
  if (!is_directory_checked(root)) return 0;
  const auto hosts = hosts_directory(root);
  if (!is_directory_checked(hosts)) return 0;
  return enumerate_quillomat_databases(hosts).empty() ? 0 : 1;
}

interned_uuid choose_host_uuid(const database_info_set& databases) {
  const database_info* best = nullptr;
  for (const database_info& info : databases) {
    if (best == nullptr || info.last_write_time > best->last_write_time ||
        (info.last_write_time == best->last_write_time && uuid_less{}(info.uuid, best->uuid)))
      best = &info;
  }
  if (best == nullptr) return nil_uuid();
  if (databases.size() > 1)
    QLOG_WARN("found {} verified host databases; using the most recently written, host UUID {}", databases.size(),
              to_string(best->uuid));
  return best->uuid;
}

std::filesystem::path quillomat_tempdir() {
  if (auto dir = platform::user_temp_directory()) return *dir;
  QLOG_ERROR("the temporary folder of this user cannot be used safely; no diagnostic files are written");
  return {};
}

std::string get_cache_directory() {
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return "QuillomatCore not initialized";
  }
  return cache_directory(root_directory(current_snapshot()->local_directory)).string();
}

}  // namespace internal

using namespace internal;

namespace {

// The newest row of each synced-directory setting.
std::vector<QuillomatSetting> synced_directory_settings(const database_handle& db, const QuillomatModel& model) {
  std::vector<QuillomatSetting> result;
  for (std::string_view key : {"personal_synced_directories", "team_synced_directories"}) {
    const db_setting_list rows = load_settings_from_database(db, model, key);
    if (!rows.empty()) result.push_back(rows.back());
  }
  return result;
}

// Writes the cached statistics, then resets; statistics that could not be written survive
// the reset (they name their host) for a later flush.
void reset_keeping_unwritten_stats(QuillomatCoreContext& context) {
  // Before initialisation the cache holds only what an earlier write left behind.
  if (is_initialized()) write_cached_stats(context, *current_snapshot());
  const std::vector<QuillomatStats> unwritten = context.expansion_stats.entries();
  reset_core_context(context);
  context.expansion_stats.restore(unwritten);
}

// Every step of initialisation after the lock; false after the failure's message.
bool initialise(QuillomatCoreContext& context, std::string_view local_dir, bool reset, bool without_synced_dirs) {
  QLOG_INFO("quillomat API version {}", core_api_version);
  QLOG_INFO("local directory={}", local_dir);
  QLOG_INFO("reset={}", reset);

  if (local_dir.empty()) {
    QLOG_WARN("the local directory path is empty");
    return false;
  }
  const std::filesystem::path local_path(local_dir);
  std::error_code status_error;
  const auto type = std::filesystem::status(local_path, status_error).type();
  if (status_error && !is_not_found(status_error)) {
    // A path the file system cannot even look at (too long, a loop of links) is bad input.
    QLOG_WARN("local path {} cannot be read: {}", local_dir, status_error.message());
    return false;
  }
  if (status_error || type == std::filesystem::file_type::not_found) {
    QLOG_WARN("local path {} does not exist", local_dir);
    return false;
  }
  if (type != std::filesystem::file_type::directory) {
    QLOG_WARN("local path {} is not a directory", local_dir);
    return false;
  }

  QuillomatDirectory local;
  local.uuid = name_based_uuid(local_path.generic_string());
  local.label = "Local";
  local.path = local_path;
  local.kind = directory_kind::local;
  local.access = access_mode::read_write;
  const auto root = root_directory(local);
  if (!create_directory_logged(root)) return false;
  context.local_directory = local;
  // The storage code finds the local root (for its dumps) in the published state; readers
  // still see the core uninitialised.
  publish_snapshot(context);

  const auto logs = logs_directory(root);
  std::string log_error;
  if (create_directory_logged(logs) && add_log_file(logs, log_error)) {
    QLOG_INFO("QuillomatCore logging directory {}", logs);
  } else {
    QLOG_WARN("QuillomatCore logging directory {} setup failed {}", logs, log_error);
  }

  for (const auto& dir : {data_directory(root), cache_directory(root), hosts_directory(root)})
    if (!create_directory_logged(dir)) return false;

  const auto hosts = hosts_directory(root);
  const database_info_set databases = enumerate_quillomat_databases(hosts);
  interned_uuid host = choose_host_uuid(databases);
  if (!is_nil(host)) {
    QLOG_INFO("QuillomatCore existing host UUID {}", to_string(host));
  } else if (const hosts_entries entries = scan_hosts_entries(hosts); entries.holds_data) {
    QLOG_ERROR(
        "hosts directory {} has existing entries but no database could be verified; aborting init to avoid "
        "orphaning existing data",
        hosts);
    return false;
  } else if (!entries.empty_hosts.empty()) {
    // An earlier start stopped before it made its database: carry on as that host.
    host = entries.empty_hosts.front();
    QLOG_INFO("QuillomatCore existing host UUID {} (no database yet)", to_string(host));
  } else {
    host = random_uuid();
    QLOG_INFO("QuillomatCore assigning host UUID {}", to_string(host));
  }
  set_context_host_uuid(context, host);
  QuillomatModel model(host, context.string_pool);
  QLOG_INFO("QuillomatCore initialized with host UUID {}, local dir {}", to_string(host), local_dir);

  lifecycle_hooks().install_time_zone_database(cache_directory(root));

  const auto host_dir = host_directory(root, host);
  if (!create_directory_logged(host_dir)) return false;

  // The synced-directory configuration outlives a reset: the reset has to reach this host's
  // databases in those directories, and they stay configured afterwards.
  std::vector<QuillomatSetting> kept_settings;
  if (reset) {
    // The data go only once a copy of them is safe.
    if (std::filesystem::exists(host_dir / database_file_name)) {
      database_handle existing = open_database(host_dir, false);
      if (!existing || !lifecycle_hooks().forced_backup(existing, root)) {
        QLOG_ERROR("backup of the database in {} failed; the reset deletes nothing", host_dir);
        return false;
      }
      if (!without_synced_dirs) kept_settings = synced_directory_settings(existing, model);
    }
    if (!delete_database(host_dir)) {
      QLOG_ERROR("delete_database {} failed", host_dir);
      return false;
    }
  }

  database_handle db = create_database(host_dir);
  if (!db) {
    QLOG_ERROR("create_empty_database {} failed", host_dir);
    return false;
  }
  if (!kept_settings.empty()) {
    db = save_settings_to_database(kept_settings, std::move(db));
    if (!db) {
      QLOG_ERROR("saving synced dir settings to the database {} failed", host_dir);
      return false;
    }
  }
  const auto info = get_database_info(host_dir);
  if (!info) {
    QLOG_ERROR("get_database_info {} failed", host_dir);
    return false;
  }
  context.local_database = QuillomatCoreDatabaseInfo{info->path.string(), to_time_point(info->last_write_time),
                                                     pack_database_version(info->version)};
  context.preload_level = expansion_preload_option::level_1;

  auto update = lifecycle_hooks().load_model_update(db, model, context.preload_level);
  if (!update) {
    // A library with rules missing must not look like a smaller one: the start stops, and
    // nothing is written to the file, so that what it holds can still be recovered.
    if (const auto damage = database_damage(db))
      QLOG_ERROR("the local quillomat database in {} is damaged: {}; it is left as it is", host_dir, *damage);
    QLOG_ERROR("cannot load quillomat database in {}", host_dir);
    return false;
  }
  model = merge_model(model, std::move(*update));

  if (!without_synced_dirs) {
    if (is_base_directory(local_dir) == 1) {
      const auto found = enumerate_quillomat_databases(hosts);
      if (found.empty()) {
        QLOG_WARN("no verifiable database found in the local quillomat directory {}", local_dir);
      } else {
        QLOG_INFO("found {} databases in the local quillomat directory {}", found.size(), local_dir);
      }
    }
    if (auto failure = lifecycle_hooks().set_up_synced_directories(context, db, reset))
      QLOG_ERROR("QuillomatCore updating synced directories failed with error: {}", *failure);
  }

  ensure_local_host(model);
  context.model = std::make_shared<QuillomatModel>(std::move(model));
  lifecycle_hooks().rebuild_expansion_model(context);
  publish_snapshot(context);
  context.initialized.store(1, std::memory_order_release);
  return true;
}

}  // namespace

int set_base_dirs(std::string_view local_dir, bool reset, bool without_synced_dirs) {
  set_up_logger();
  memory_usage_logger memory("set_base_dirs");
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  reset_keeping_unwritten_stats(context);
  bool done = false;
  try {
    done = initialise(context, local_dir, reset, without_synced_dirs);
  } catch (...) {
    // A half-set context must not stay behind whatever went wrong.
    reset_core_context(context);
    throw;
  }
  if (!done) {
    reset_core_context(context);
    return -1;
  }
  platform::release_free_heap_memory();
  return 0;
}

void shut_down() {
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  reset_keeping_unwritten_stats(context);
  shut_down_logger();
}

bool flush_expansion_stats() {
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return false;
  }
  return write_cached_stats(core_context(), *current_snapshot());
}

}  // namespace quillomat
