#pragma once
// Initialisation on a base directory, shut-down, and the questions about base directories
// that need no initialisation.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDB.h"
#include "model/QuillomatModel.h"

namespace quillomat {

// 0 initialised, -1 failed (logged; the context is left reset). A status query that fails
// other than "not found" throws std::filesystem::filesystem_error.
int set_base_dirs(std::string_view local_dir, bool reset, bool without_synced_dirs);
// Writes the cached statistics, closes the log sinks and resets the context.
void shut_down();
// False before initialisation and when the write failed (the statistics stay cached).
bool flush_expansion_stats();

namespace internal {

// Steps of the life cycle that other parts of the library provide. Each has a default that
// is right until its part is built; tests put in their own.
struct core_lifecycle_hooks {
  // Unpacks the time-zone database below the cache folder; its result does not matter.
  std::function<void(const std::filesystem::path& cache_dir)> install_time_zone_database;
  // Reads the synced-directory settings from the local database and sets the directories
  // up. A text back is a failure, logged; initialisation goes on.
  std::function<std::optional<std::string>(QuillomatCoreContext& context, const database_handle& local_db, bool reset)>
      set_up_synced_directories;
  // Builds the matching tables for the context's model.
  std::function<void(QuillomatCoreContext& context)> rebuild_expansion_model;
  // What the local database holds newer than the model; nothing on failure.
  std::function<std::optional<QuillomatModel>(const database_handle& db, const QuillomatModel& model,
                                              expansion_preload_option option)>
      load_model_update;
  // Appends statistics rows to the host's database; false on failure.
  std::function<bool(const std::filesystem::path& host_dir, std::span<const QuillomatStats> stats)> save_stats;
  // A forced backup of the open local database into the backups below the local root; false on
  // failure.
  std::function<bool(const database_handle& db, const std::filesystem::path& local_root)> forced_backup;
};

core_lifecycle_hooks& lifecycle_hooks();
// The hooks back to their defaults.
void restore_default_lifecycle_hooks();

// 1 when the path is a base directory: its "AppData" (else "QuillomatSync") folder has a
// "hosts" folder with a verifiable database. 0 otherwise. Throws for a status that cannot be
// read other than "not found".
int is_base_directory(std::string_view path);

// Of several verified databases, the host of the newest one (then the lowest UUID).
interned_uuid choose_host_uuid(const database_info_set& databases);

// The library's temporary folder; empty when it cannot be used (logged).
std::filesystem::path quillomat_tempdir();

// The cache folder's path, or "QuillomatCore not initialized".
std::string get_cache_directory();

}  // namespace internal
}  // namespace quillomat
