// The model save of the command interface. The directory records and their settings change
// under the same lock as the save, so that no sync in between sees sets without their
// directory or stores the records half changed.

#include <mutex>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreCommands.h"
#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreSync.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat::internal {

namespace {

// The directory the document's sets belong to, with the sets listed in it; false when the
// document names none that the context has (logged).
bool join_sets_to_directory(QuillomatCoreContext& context, boost::json::object& document) {
  const boost::json::value* member = json_member(document, "synced_directory_uuid");
  if (member == nullptr) return false;
  const std::string text =
      member->is_string() ? std::string(json_view(member->get_string())) : json_compact_text(*member);
  if (!member->is_string() || !is_uuid_str(text)) {
    QLOG_WARN("synced set UUID {} is malformed", text);
    return false;
  }
  const auto found = context.synced_directories.find(uuid_from_str(text));
  if (found == context.synced_directories.end()) {
    QLOG_WARN("synced set UUID {} not found", text);
    return false;
  }
  QuillomatDirectory& directory = found->second;
  bool changed = false;
  boost::json::value* sets = document.if_contains("sets");
  if (sets == nullptr || !sets->is_array()) return false;
  for (boost::json::value& element : sets->get_array()) {
    boost::json::object* set = element.if_object();
    if (set == nullptr) continue;
    interned_uuid uuid = nil_uuid();
    if (const boost::json::value* given = json_member(*set, "uuid")) {
      if (given->is_string() && is_uuid_str(json_view(given->get_string())))
        uuid = uuid_from_str(json_view(given->get_string()));
    } else {
      uuid = random_uuid();
      (*set)["uuid"] = to_string(uuid);
    }
    if (!is_nil(uuid) && directory.sets.insert(uuid).second) changed = true;
  }
  return changed;
}

}  // namespace

std::string save_model_command(boost::json::object document) {
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  if (!is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return "QuillomatCore not initialized";
  }
  if (join_sets_to_directory(context, document)) publish_snapshot(context);
  if (!context.local_directory.path.empty() && !is_nil(context.host_uuid)) {
    QLOG_INFO("updating synced dirs settings {}",
              host_directory(root_directory(context.local_directory), context.host_uuid));
    if (!save_synced_dirs_settings(context)) QLOG_WARN("failed to update synced dirs settings");
  }
  return save_model_locked(context, boost::json::serialize(document), false);
}

}  // namespace quillomat::internal
