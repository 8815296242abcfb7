// The import and set package exports, and the command export: the command interface is the
// core's, but three of its kinds are the importers', which this layer hands in.

#include <string>
#include <string_view>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreCommands.h"
#include "import/QuillomatImportAText.h"
#include "import/QuillomatImportCSV.h"
#include "import/QuillomatImportEspanso.h"
#include "import/QuillomatImportExportQset.h"
#include "import/QuillomatImportPreflight.h"
#include "quillomat/quillomat.h"

using namespace quillomat::internal;

namespace {

constexpr quillomat::import_commands import_command_operations{
    .import_preflight = &quillomat::import_preflight,
    .import_detected = &quillomat::import_detected,
    .export_qset = &quillomat::export_qset,
};

// One file import. An import changes the model, so the size query must not run it a second
// time: the result is held under the path and options for the next call.
template <typename Import>
std::size_t held_file_import(std::string_view export_name, Import import, const char* file_path,
                             const char* import_options_json, char* buf, std::size_t size) noexcept {
  const std::string_view path = text_arg(file_path);
  const std::string_view options = text_arg(import_options_json);
  return held_command_export(export_name, {path, options}, buf, size, [&] { return import(path, options); });
}

}  // namespace

extern "C" {

QUILLOMAT_API size_t handle_command(const char* command_json, char* buf, size_t size) {
  const std::string_view json = text_arg(command_json);
  return held_command_export("handle_command", {json}, buf, size,
                             [json] { return quillomat::handle_command(json, import_command_operations); });
}

QUILLOMAT_API size_t import_preflight_file(const char* file_path, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::import_preflight(text_arg(file_path)); });
}

QUILLOMAT_API size_t import_atext_file(const char* file_path, const char* import_options_json, char* buf,
                                       size_t size) {
  return held_file_import(
      "import_atext_file", [](std::string_view p, std::string_view o) { return quillomat::import_atext(p, o); },
      file_path, import_options_json, buf, size);
}

QUILLOMAT_API size_t import_csv_file(const char* file_path, const char* import_options_json, char* buf,
                                     size_t size) {
  return held_file_import(
      "import_csv_file", [](std::string_view p, std::string_view o) { return quillomat::import_csv(p, o); },
      file_path, import_options_json, buf, size);
}

QUILLOMAT_API size_t import_espanso_file(const char* file_path, const char* import_options_json, char* buf,
                                         size_t size) {
  return held_file_import(
      "import_espanso_file", [](std::string_view p, std::string_view o) { return quillomat::import_espanso(p, o); },
      file_path, import_options_json, buf, size);
}

QUILLOMAT_API size_t import_qset_file(const char* file_path, const char* import_options_json, char* buf,
                                      size_t size) {
  return held_file_import(
      "import_qset_file", [](std::string_view p, std::string_view o) { return quillomat::import_qset(p, o); },
      file_path, import_options_json, buf, size);
}

// Held like the imports: the size query must not write the file a second time.
QUILLOMAT_API size_t export_qset_file(const char* file_path, const char* set_uuids_json,
                                      const char* export_options_json, char* buf, size_t size) {
  const std::string_view path = text_arg(file_path);
  const std::string_view uuids = text_arg(set_uuids_json);
  const std::string_view options = text_arg(export_options_json);
  return held_command_export("export_qset_file", {path, uuids, options}, buf, size,
                             [&] { return quillomat::export_qset(uuids, options, path); });
}

}  // extern "C"
