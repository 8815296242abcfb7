// The sync pass, change detection and the helpers the sync files share.

#include "core/QuillomatCoreSync.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreSyncInternal.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/MemoryUtils.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatModelHousekeeping.h"
#include "platform/ProcessMemory.h"
#include "platform/RealDirectories.h"

namespace quillomat {

namespace internal {

namespace {

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

time_point to_time_point(std::filesystem::file_time_type t) {
  return std::chrono::time_point_cast<time_point::duration>(std::filesystem::file_time_type::clock::to_sys(t));
}

std::string time_text(time_point t) { return to_utc_iso_time_stamp_str(t); }

std::filesystem::path local_host_directory(const QuillomatCoreContext& context) {
  if (context.local_directory.path.empty()) return {};
  return host_directory(root_directory(context.local_directory), context.host_uuid);
}

// A copy of the model whose rules keep their order and states: tables prepared for the old
// model serve the copy too.
void replace_model_keeping_tables(QuillomatCoreContext& context, QuillomatModel model) {
  const bool prepared = context.prepared_expansion_model && context.prepared_for.lock() == context.model;
  context.model = std::make_shared<QuillomatModel>(std::move(model));
  if (prepared) context.prepared_for = context.model;
}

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
  for (auto& [uuid, directory] : context.synced_directories.writable()) list.push_back(&directory);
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

void rebuild_expansion_model(QuillomatCoreContext& context) {
  lifecycle_hooks().rebuild_expansion_model(context);
  log_model_stats(*context.model);
  log_database_stats();
}

}  // namespace internal

using namespace internal;

bool update_model(bool force) {
  QLOG_INFO("SYNC started");
  memory_usage_logger memory("update_model");
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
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

bool model_update_available() {
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return false;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  return model_update_available(std::as_const(context));
}

bool owned_synced_needs_update() {
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return false;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  return owned_synced_needs_update(std::as_const(context));
}

}  // namespace quillomat
