// The import and export exports: the import layer sits above the core, so they reach it
// through the services it registers.

#include <string>
#include <string_view>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreImportServices.h"
#include "quillomat/quillomat.h"

namespace {

using quillomat::internal::core_import_services;
using quillomat::internal::not_available;
using quillomat::internal::registered_core_import_services;
using quillomat::internal::sized_text_export;
using quillomat::internal::text_arg;

}  // namespace

extern "C" {

QUILLOMAT_API size_t import_qset_file(const char* file_path, const char* import_options_json, char* buf,
                                      size_t size) {
  return sized_text_export(buf, size, [&]() -> std::string {
    const core_import_services* services = registered_core_import_services();
    if (services == nullptr || services->import_qset == nullptr) return not_available("import_qset_file");
    return services->import_qset(text_arg(file_path), text_arg(import_options_json));
  });
}

QUILLOMAT_API size_t export_qset_file(const char* file_path, const char* set_uuids_json,
                                      const char* export_options_json, char* buf, size_t size) {
  return sized_text_export(buf, size, [&]() -> std::string {
    const core_import_services* services = registered_core_import_services();
    if (services == nullptr || services->export_qset == nullptr) return not_available("export_qset_file");
    return services->export_qset(text_arg(set_uuids_json), text_arg(export_options_json), text_arg(file_path));
  });
}

}  // extern "C"
