// Statistics and settings written to the local database, and what the sync forgets when the
// synced directories change.

#include "core/QuillomatCoreSync.h"

#include <algorithm>
#include <vector>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreSyncInternal.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatJSONSettings.h"
#include "model/QuillomatJSONSyncedDirectories.h"

namespace quillomat {

namespace internal {

// Returns true only when something was cached and flush_expansion_stats reported success. An empty
// cache and a failed flush both give false, so a caller cannot tell them apart. The local record
// is refreshed only after a successful flush.
bool flush_cached_expansion_stats(QuillomatCoreContext& context) {
  if (context.expansion_stats.size() == 0) return false;
  if (!flush_expansion_stats()) return false;
  // Our own write: the next sync must not take it for a change.
  record_local_info(context, true);
  return true;
}

// Writes what context.synced_directories holds at this moment, so it has to run after
// update_synced_dirs has put the new map in place. A setting goes out for each of the two kinds
// even when the context has no directory of that kind, so a list that was emptied is stored too.
bool save_synced_dirs_settings(QuillomatCoreContext& context) {
  const auto dir = local_host_directory(context);
  database_handle db = open_database(dir, false);
  if (!db) {
    QLOG_ERROR("cannot open the local quillomat database in {}", dir);
    return false;
  }
  // Both settings share one time stamp, so neither list looks newer than the other.
  const time_point stamp = now();
  std::vector<QuillomatSetting> settings;
  for (const auto& [key, kind] : {std::pair{"personal_synced_directories", directory_kind::personal_synced},
                                  std::pair{"team_synced_directories", directory_kind::team_synced}}) {
    const boost::json::array array = synced_directories_to_json_value(context.synced_directories, kind, {});
    settings.push_back(QuillomatSetting{stamp, key, boost::json::serialize(array)});
  }
  // The handle is moved in and handed back, null on failure. Success must be read before reset(),
  // because afterwards the handle is null in either case.
  db = save_settings_to_database(settings, std::move(db));
  const bool saved = db != nullptr;
  db.reset();
  if (!saved) QLOG_ERROR("saving synced dir settings to the database {} failed", dir);
  record_local_info(context, true);
  return saved;
}

// Relies on context.synced_directories already being the new configuration. With no directories
// configured, roots is empty, any_of gives false for every path and all three collections are
// emptied.
void forget_unconfigured_databases(QuillomatCoreContext& context) {
  std::vector<std::filesystem::path> roots;
  for (const auto& [uuid, directory] : context.synced_directories) roots.push_back(root_directory(directory));
  const auto below_configured = [&](const std::filesystem::path& path) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::filesystem::path& root) {
      // Paths are compared folder by folder, not character by character. For the root /s/a, the
      // path /s/a/x uses up the whole root and matches, while /s/ab/x stops at "a" against "ab"
      // and does not. Only the text of the paths counts; the disk is not consulted.
      const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
      return r == root.end();
    });
  };
  QuillomatCoreSyncState& state = context.sync_state;
  boost::unordered::erase_if(state.known_databases, [&](const database_info& i) { return !below_configured(i.path); });
  boost::unordered::erase_if(state.failed_databases, [&](const database_info& i) { return !below_configured(i.path); });
  boost::unordered::erase_if(state.owned_current_for, [&](const auto& e) { return !below_configured(e.first); });
}

}  // namespace internal

using namespace internal;

// Returns 1 only when the settings were saved. Refused input, an empty list and a failed save all
// give 0.
int update_local_settings(std::string_view settings_json) {
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return 0;
  }
  if (!is_valid_utf8(settings_json)) {
    QLOG_WARN("invalid settings input JSON: invalid UTF8 input encoding");
    return 0;
  }
  // These three bytes are valid UTF-8, so the check above lets them through and they need a test
  // of their own.
  if (settings_json.starts_with("\xEF\xBB\xBF")) {
    QLOG_WARN("invalid settings input JSON: UTF8 begins with BOM");
    return 0;
  }
  const setting_list settings = settings_from_json_string(settings_json);
  if (settings.empty()) return 0;
  QuillomatCoreContext& context = core_context();
  // Taken only after the input has been checked and parsed, so unusable input never waits for the
  // core.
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
