// The command export: held for the caller's second call like the model save.

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreCommands.h"
#include "quillomat/quillomat.h"

using namespace quillomat::internal;

extern "C" {

QUILLOMAT_API size_t handle_command(const char* command_json, char* buf, size_t size) {
  const std::string_view json = text_arg(command_json);
  return held_command_export("handle_command", {json}, buf, size, [json] { return quillomat::handle_command(json); });
}

}  // extern "C"
