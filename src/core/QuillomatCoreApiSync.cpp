// The sync, save and synced-directory exports.

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreSync.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "quillomat/quillomat.h"

using namespace quillomat::internal;

extern "C" {

QUILLOMAT_API int update_quillomat_model(void) {
  return status_export([] { return quillomat::update_model(false) ? 1 : 0; });
}

QUILLOMAT_API int force_update_quillomat_model(void) {
  return status_export([] { return quillomat::update_model(true) ? 1 : 0; });
}

QUILLOMAT_API int quillomat_model_update_available(void) {
  return status_export(
      [] { return quillomat::owned_synced_needs_update() || quillomat::model_update_available() ? 1 : 0; });
}

QUILLOMAT_API size_t save_quillomat_model(const char* model_json, char* buf, size_t size) {
  const std::string_view json = text_arg(model_json);
  return held_command_export("save_quillomat_model", {json}, buf, size,
                             [json] { return quillomat::save_model(json, false); });
}

QUILLOMAT_API size_t update_synced_dirs_settings(const char* synced_dirs_json, char* buf, size_t size) {
  return sized_text_export(buf, size,
                           [&] { return quillomat::update_synced_dirs_settings(text_arg(synced_dirs_json)); });
}

QUILLOMAT_API int update_local_settings(const char* local_settings_json) {
  const std::string_view json = text_arg(local_settings_json);
  if (json.empty()) return 0;
  return status_export([json] { return quillomat::update_local_settings(json); });
}

QUILLOMAT_API int update_local_quillomat_host(const char* host_json) {
  const std::string_view json = text_arg(host_json);
  if (json.empty()) return -1;
  return status_export([json] { return quillomat::update_local_host(json); });
}

QUILLOMAT_API int save_context_variables(const char* evaluation_context_uuid, bool flag) {
  const std::string_view uuid = text_arg(evaluation_context_uuid);
  return status_export([uuid, flag] { return quillomat::save_context_variables(uuid, flag) ? 1 : 0; });
}

}  // extern "C"
