// Backups and purge through the database services. Both hold the core mutex: they read the
// host UUID and the directory records that initialisation and the synced-directory settings
// replace under it.

#include "core/QuillomatCoreMaintenance.h"

#include <mutex>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDirectories.h"
#include "db/QuillomatDB.h"
#include "db/QuillomatDBCoreServices.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/Logger.h"
#include "platform/RealDirectories.h"
#include "quillomat/quillomat.h"

namespace quillomat {

namespace fs = std::filesystem;

namespace internal {

bool backup_local_quillomat_database(bool force, time_point now) {
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return false;
  }
  // A relative path would land below whatever the working folder is.
  if (context.local_directory.path.empty() || is_nil(context.host_uuid)) return false;
  const fs::path root = root_directory(context.local_directory);
  const fs::path directory = host_directory(root, context.host_uuid);
  const database_handle db = open_database(directory, false);
  if (!db) return false;
  return cleanup_and_create_backup_database(db, force, backups_directory(root), now);
}

}  // namespace internal

bool backup_local_quillomat_database(bool force) { return internal::backup_local_quillomat_database(force, now()); }

bool delete_all_outdated_entries() {
  QuillomatCoreContext& context = internal::core_context();
  std::lock_guard lock(context.core_mutex);
  if (!internal::is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return false;
  }
  bool result = true;
  for (const auto& [uuid, record] : context.synced_directories) {
    if (record.path.empty()) continue;
    const fs::path directory = internal::host_directory(internal::root_directory(record), context.host_uuid);
    QLOG_INFO("deleting outdated entries owned synced {}", internal::path_to_generic_utf8(directory));
    // A link would let whoever writes the shared folder point the purge at another database.
    if (!platform::is_real_directory(directory)) continue;
    database_handle db = open_database(directory, false);
    if (!db) continue;
    if (!delete_all_outdated_entries(std::move(db))) result = false;
  }
  return result;
}

}  // namespace quillomat

using quillomat::internal::status_export;

extern "C" {

QUILLOMAT_API int backup_local_quillomat_database(void) {
  return status_export([] { return quillomat::backup_local_quillomat_database(false) ? 1 : 0; });
}

QUILLOMAT_API int force_backup_local_quillomat_database(void) {
  return status_export([] { return quillomat::backup_local_quillomat_database(true) ? 1 : 0; });
}

QUILLOMAT_API int delete_all_outdated_entries(void) {
  return status_export([] { return quillomat::delete_all_outdated_entries() ? 1 : 0; });
}

}  // extern "C"
