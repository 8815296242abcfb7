#pragma once
// The synced directories: their validation, their folders and this host's database in each,
// the removal of what is left of a directory no longer configured, and the two settings that
// hold the configuration.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDB.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelHousekeeping.h"

namespace quillomat {

// The word of the resulting path state ("" when all is well, "path_other_error" for input
// that does not read or a core that is not initialised).
std::string update_synced_dirs_settings(std::string_view synced_dirs_json);

namespace internal {

// Validates the requested directories (all of them, before anything changes), then makes them
// the context's records, sets up their folders and this host's database, and removes this
// host's folder from directories no longer configured. A failed validation changes nothing.
// Throws std::filesystem::filesystem_error for a status that cannot be read other than
// "not found". Call with core_mutex held.
path_status update_synced_dirs(QuillomatCoreContext& context, const directory_map& requested, bool reset);

// Initialisation's step: the directories the local database's settings name, set up. A text
// back is the failed path state's word.
std::optional<std::string> set_up_synced_directories_from_settings(QuillomatCoreContext& context,
                                                                   const database_handle& local_db, bool reset);

// <path>/QuillomatSync/hosts/<host UUID> when every folder below the synced path is a real
// directory (the synced path itself may be a link); the missing ones are created when create
// is set. Nothing otherwise, logged unless only missing.
std::optional<std::filesystem::path> synced_host_directory(const QuillomatDirectory& directory,
                                                           const interned_uuid& host, bool create);
// <path>/QuillomatSync/hosts under the same rule, never created.
std::optional<std::filesystem::path> synced_hosts_directory(const QuillomatDirectory& directory);

}  // namespace internal
}  // namespace quillomat
