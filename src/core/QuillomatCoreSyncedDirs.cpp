/*
 * Turns a requested set of synced directories into the context's configuration and the matching
 * folders on disk. Requests come as JSON from a caller or from the settings in the local database;
 * both are merged with the current directories and end in update_synced_dirs. That function checks
 * the whole request, swaps the map in the context, sets up this host's folder and database in each
 * directory, and then clears this host's folder out of directories that were dropped. Folders
 * below a synced path are resolved through platform::real_directory_below before anything is
 * created or deleted there. All of this works on the shared context, so the core mutex has to be
 * held throughout.
 */
#include "core/QuillomatCoreSyncedDirs.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fmt/std.h>

#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreSync.h"
#include "db/QuillomatDBCoreServices.h"
#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBLoadSyncedDirectories.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/Logger.h"
#include "foundation/MemoryUtils.h"
#include "foundation/StringUtilsUtf8.h"
#include "model/QuillomatJSONSettings.h"
#include "model/QuillomatJSONSyncedDirectories.h"
#include "platform/RealDirectories.h"
#include "platform/VolumeFlags.h"

namespace quillomat {

namespace internal {

namespace {

// not_a_directory belongs here because a path such as /a/file/x, where /a/file is a regular file,
// fails with that error although x simply does not exist.
bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The records in a fixed order: by path, then UUID.
std::vector<const QuillomatDirectory*> ordered(const directory_map& directories) {
  // The pointers lead into the map that was passed in, so the list is good only while that map
  // lives and stays unchanged.
  std::vector<const QuillomatDirectory*> list;
  list.reserve(directories.size());
  for (const auto& [uuid, directory] : directories) list.push_back(&directory);
  // Sorting makes the checks, the log and the folder work run in the same order each time,
  // whatever order the map iterates in. The UUID decides between equal paths.
  std::sort(list.begin(), list.end(), [](const QuillomatDirectory* a, const QuillomatDirectory* b) {
    if (a->path != b->path) return a->path < b->path;
    return uuid_less{}(a->uuid, b->uuid);
  });
  return list;
}

// Compares what the paths lead to, not their text, so a link and its target count as the same
// folder. An error, for instance when a path does not exist, counts as different.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

// Uses status(), which follows links, so a synced path may itself be a link to a directory.
path_status validate(const QuillomatDirectory& directory) {
  std::error_code ec;
  const auto status = std::filesystem::status(directory.path, ec);
  // Any other error leaves open what is at the path, so it is thrown rather than turned into a
  // path state. update_synced_dirs_settings catches it and answers with other_error.
  if (ec && !is_not_found(ec)) throw std::filesystem::filesystem_error("exists", directory.path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    QLOG_WARN("the synced path {} (does not exist)", directory.path);
    return path_status::not_found;
  }
  if (status.type() != std::filesystem::file_type::directory) {
    QLOG_WARN("the synced path {} (not a directory)", directory.path);
    return path_status::not_directory;
  }
  const std::optional<bool> read_only = platform::is_read_only_volume(directory.path, ec);
  // Only a definite yes refuses the directory. When the volume's state cannot be determined, a
  // warning is logged and the directory passes.
  if (!read_only) {
    QLOG_WARN("failed to check status for directory {} failed with error {}", directory.path, ec.message());
  } else if (*read_only) {
    QLOG_ERROR("filesystem of synced directory {} is read-only", directory.path);
    return path_status::read_only;
  }
  return path_status::ok;
}

std::string labels_and_paths(const directory_map& directories, directory_kind kind) {
  std::vector<std::string> parts;
  for (const QuillomatDirectory* d : ordered(directories)) {
    if (d->kind == kind) parts.push_back(fmt::format("{} ({})", d->label, d->path));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// A copy of this host's database below the local "backups", in a folder of the directory's
// own, before a reset deletes it there.
bool back_up_synced_database(const QuillomatCoreContext& context, const QuillomatDirectory& directory,
                             const std::filesystem::path& host_dir) {
  std::error_code ec;
  // With no database there is nothing to lose, so the answer is true and the reset may go on. If
  // the check itself fails the answer is false, which keeps the reset from deleting.
  if (!std::filesystem::exists(database_file_path(host_dir), ec)) return !ec;
  database_handle db = open_database(host_dir, true);
  if (!db) return false;
  // The folder name carries the directory's UUID, so that backups from several synced directories
  // stay apart.
  const auto backups =
      backups_directory(root_directory(context.local_directory)) / ("synced-" + to_string(directory.uuid));
  return cleanup_and_create_backup_database(db, true, backups, now());
}

// Failures are logged and not returned, so one directory that cannot be set up does not stop the
// others, and update_synced_dirs still reports ok.
void set_up_folders(QuillomatCoreContext& context, const QuillomatDirectory& directory, bool reset) {
  const auto root = root_directory(directory);
  std::error_code ec;
  std::filesystem::path bad;
  if (!platform::real_directory_below(directory.path, {synced_root_name, "data"}, true, ec, &bad)) {
    QLOG_ERROR("create directory {} failed with error {}", bad, ec.message());
  }
  // The reason for a missing result has already been logged by synced_host_directory where it
  // matters.
  const auto host_dir = synced_host_directory(directory, context.host_uuid, true);
  if (!host_dir) return;
  if (reset) {
    // The chain keeps the order strict: the delete is reached only for a read-write directory
    // whose backup succeeded. Any earlier branch leaves the database where it is.
    if (directory.access != access_mode::read_write) {
      QLOG_INFO("keeping the database at {} of the read-only synced directory", *host_dir);
    } else if (!back_up_synced_database(context, directory, *host_dir)) {
      QLOG_ERROR("backup of the database at {} failed; the reset deletes nothing there", *host_dir);
    } else if (!delete_database(*host_dir)) {
      QLOG_ERROR("failed to delete existing database at {}", *host_dir);
    }
  }
  // Reached with and without a reset, so it also meets a database that is already there, for
  // example when the backup failed and nothing was deleted.
  if (!create_database(*host_dir)) {
    QLOG_ERROR("failed to set up synced database at {}", *host_dir);
  }
}

// This host's folder goes; the enclosing folders only when nothing else is left in them, so
// other hosts' databases stay.
void remove_obsolete(const QuillomatDirectory& directory, const interned_uuid& host) {
  std::error_code ec;
  // Passing false keeps the lookup from creating the very folder that is to go. If there is none,
  // the enclosing folders are still tidied up below.
  if (const auto host_dir = synced_host_directory(directory, host, false)) {
    const auto count = std::filesystem::remove_all(*host_dir, ec);
    if (ec) {
      QLOG_ERROR("delete obsolete sync directory {} failed with error {}", *host_dir, ec.message());
      return;
    }
    QLOG_INFO("deleted {} items from the obsolete sync directory {}", count, *host_dir);
  }
  const auto root = root_directory(directory);
  if (!platform::is_real_directory(root)) return;
  std::uintmax_t removed = 0;
  // If another host also syncs here, "hosts" still holds that host's folder, so it is not empty;
  // it stays, and so does the root.
  for (const char* name : {"hosts", "data"}) {
    const auto sub = root / name;
    // The first test keeps links out, so a link named "hosts" or "data" is neither followed nor
    // removed.
    if (platform::is_real_directory(sub) && std::filesystem::is_empty(sub, ec) && !ec &&
        std::filesystem::remove(sub, ec))
      ++removed;
  }
  ec.clear();
  if (std::filesystem::is_empty(root, ec) && !ec) {
    if (std::filesystem::remove(root, ec)) {
      // The added one is the root itself: with both "hosts" and "data" removed, the log says 3.
      QLOG_INFO("deleted {} items from the obsolete enclosing sync directory {}", removed + 1, root);
    } else if (ec) {
      QLOG_ERROR("delete obsolete enclosing sync directory {} failed with error {}", root, ec.message());
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> synced_hosts_directory(const QuillomatDirectory& directory) {
  std::error_code ec;
  std::filesystem::path bad;
  // A missing folder is an ordinary state and gives an empty result without a log line; any other
  // failure is logged.
  auto hosts = platform::real_directory_below(directory.path, {synced_root_name, "hosts"}, false, ec, &bad);
  if (!hosts && ec != std::errc::no_such_file_or_directory)
    QLOG_ERROR("refusing to use {}: not a real directory ({})", bad, ec.message());
  return hosts;
}

std::optional<std::filesystem::path> synced_host_directory(const QuillomatDirectory& directory,
                                                           const interned_uuid& host, bool create) {
  std::error_code ec;
  std::filesystem::path bad;
  const std::string name = to_string(host);
  auto dir = platform::real_directory_below(directory.path, {synced_root_name, "hosts", name}, create, ec, &bad);
  if (!dir) {
    // Something other than a real folder in the way is told apart from a failed creation. A folder
    // that is merely missing is not logged, since that is the normal answer when create is false.
    if (ec == std::errc::not_a_directory) {
      QLOG_ERROR("refusing to use {}: not a real directory", bad);
    } else if (ec != std::errc::no_such_file_or_directory) {
      QLOG_ERROR("create directory {} failed with error {}", bad, ec.message());
    }
    return std::nullopt;
  }
  // The database file itself must not lead elsewhere either.
  const auto file_status = std::filesystem::symlink_status(database_file_path(*dir), ec);
  if (!ec && file_status.type() == std::filesystem::file_type::symlink) {
    QLOG_ERROR("refusing to use {}: a link", database_file_path(*dir));
    return std::nullopt;
  }
  return dir;
}

path_status update_synced_dirs(QuillomatCoreContext& context, const directory_map& requested, bool reset) {
  memory_usage_logger memory("update_synced_dirs");
  const std::vector<const QuillomatDirectory*> list = ordered(requested);
  for (const QuillomatDirectory* directory : list) {
    if (const path_status status = validate(*directory); status != path_status::ok) return status;
  }
  // Runs after validation, because same_folder treats a path it cannot read as different. Each
  // directory is compared with the local one and with those before it in the list, so with three
  // directories the pairs are 1-0, 2-0 and 2-1 and none is compared twice.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (same_folder(list[i]->path, context.local_directory.path)) {
      QLOG_WARN("local path {} and synced directory {} resolve to the same directory", context.local_directory.path,
                 list[i]->path);
      return path_status::conflicts_local;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (same_folder(list[i]->path, list[j]->path)) {
        QLOG_WARN("duplicate synced directory {} found", list[i]->path);
        return path_status::conflicts_synced;
      }
    }
  }

  // From here on no path state other than ok is returned. The old map is kept because it is needed
  // below to find the directories that were dropped.
  const directory_map previous = std::exchange(context.synced_directories, requested);
  if (requested.empty()) {
    QLOG_INFO("QuillomatCore initialized without synced dirs");
  } else {
    QLOG_INFO("QuillomatCore initialized with personal-synced dirs: [{}]",
              labels_and_paths(requested, directory_kind::personal_synced));
    QLOG_INFO("QuillomatCore initialized with team-synced dirs [{}]",
              labels_and_paths(requested, directory_kind::team_synced));
  }
  for (const QuillomatDirectory* directory : list) set_up_folders(context, *directory, reset);

  for (const QuillomatDirectory* old : ordered(previous)) {
    // Equal text is tested first because same_folder says no when the path cannot be read at the
    // moment. The second test covers a directory now configured under another path to the same
    // folder; without it, remove_obsolete would delete the database that has just been set up.
    const bool still_used = std::any_of(list.begin(), list.end(), [&](const QuillomatDirectory* d) {
      return d->path == old->path || same_folder(d->path, old->path);
    });
    if (!still_used) remove_obsolete(*old, context.host_uuid);
  }
  // What the sync knew of databases below directories that went is of no use any more.
  forget_unconfigured_databases(context);
  // Comes last, when the configuration, the folders and the sync state agree with each other.
  publish_snapshot(context);
  return path_status::ok;
}

std::optional<std::string> set_up_synced_directories_from_settings(QuillomatCoreContext& context,
                                                                   const database_handle& local_db, bool reset) {
  // An empty model that only hands the host UUID and the shared string pool to the loader.
  const QuillomatModel pool_model(context.host_uuid, context.string_pool);
  const directories_by_kind by_kind = load_synced_directories_setting(local_db, pool_model);
  const directory_map merged = update_synced_directories(context.synced_directories, by_kind);
  const path_status status = update_synced_dirs(context, merged, reset);
  if (status == path_status::ok) return std::nullopt;
  return std::string(path_status_to_string(status));
}

}  // namespace internal

using namespace internal;

std::string update_synced_dirs_settings(std::string_view synced_dirs_json) {
  const std::string other_error(path_status_to_string(path_status::other_error));
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return other_error;
  }
  if (!is_valid_utf8(synced_dirs_json)) {
    QLOG_WARN("invalid synced dirs input JSON: invalid UTF8 input encoding");
    return other_error;
  }
  if (synced_dirs_json.starts_with("\xEF\xBB\xBF")) {
    QLOG_WARN("invalid synced dirs input JSON: UTF8 begins with BOM");
    return other_error;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  // Besides parse failures reported as exceptions, this catches the filesystem_error that validate
  // throws, so the caller gets a word back instead of an exception.
  try {
    const setting_list settings = settings_from_json_string(synced_dirs_json);
    const directories_by_kind by_kind = synced_directories_from_settings(settings);
    // A list that does not read changes nothing, not even the lists beside it.
    std::size_t named = 0;
    // Counts how many of the two keys occur, so a key that appears twice still counts once. If the
    // input names both lists and only one can be read, named is 2 and by_kind has 1 entry, and the
    // whole input is refused.
    for (std::string_view key : {"personal_synced_directories", "team_synced_directories"}) {
      if (std::any_of(settings.begin(), settings.end(), [&](const QuillomatSetting& s) { return s.key == key; }))
        ++named;
    }
    if (named == 0 || by_kind.size() != named) {
      QLOG_WARN("invalid synced dirs input JSON: no valid synced directory list");
      return other_error;
    }
    const directory_map merged = update_synced_directories(context.synced_directories, by_kind);
    const path_status status = update_synced_dirs(context, merged, false);
    // The settings are written only once the directories have been accepted, so a refused request
    // never replaces the stored lists. The word returned describes the directories; a failed save
    // is reported in the log.
    if (status == path_status::ok) save_synced_dirs_settings(context);
    return std::string(path_status_to_string(status));
  } catch (const std::exception& e) {
    QLOG_ERROR("QuillomatCore updating synced directories failed, with error: {}", e.what());
    return other_error;
  }
}

}  // namespace quillomat
