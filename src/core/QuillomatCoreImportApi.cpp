// The import and set package exports. The importers sit above the core and reach it through
// the services the import layer registers.

#include <string>
#include <string_view>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreImportServices.h"
#include "quillomat/quillomat.h"

using namespace quillomat::internal;

namespace {

// The registered service's text, or "{export} not available".
template <typename Service, typename... Args>
std::string call_import_service(std::string_view export_name, Service core_import_services::*service,
                                Args... args) {
  const core_import_services* services = registered_core_import_services();
  if (services == nullptr || services->*service == nullptr) return not_available(export_name);
  return (services->*service)(args...);
}

// An import changes the model, so the size query of the two-call protocol must not run it a
// second time: the result is held for the next call with the same inputs, under the model
// generation the import left behind.
template <typename F>
std::size_t held_import_export(std::string_view export_name, std::initializer_list<std::string_view> inputs,
                               char* buf, std::size_t size, F&& impl) noexcept {
  try {
    const held_request request = make_held_request(export_name, inputs);
    std::optional<std::string> held = take_cached_command_output(request, current_generation());
    std::string text = held ? std::move(*held) : text_or_exception(std::forward<F>(impl));
    const std::size_t n = text.size() + 1;
    if (buf == nullptr || size < n) {
      store_cached_command_output(request, std::move(text), current_generation());
      return n;
    }
    return copy_text_result(text, buf, size);
  } catch (...) {
    return copy_text_result(text_or_exception([]() -> std::string { throw; }), buf, size);
  }
}

// One file import: held under its path and options.
template <typename Service>
std::size_t held_file_import(std::string_view export_name, Service core_import_services::*service,
                             const char* file_path, const char* import_options_json, char* buf,
                             std::size_t size) noexcept {
  const std::string_view path = text_arg(file_path);
  const std::string_view options = text_arg(import_options_json);
  return held_import_export(export_name, {path, options}, buf, size,
                            [&] { return call_import_service(export_name, service, path, options); });
}

}  // namespace

extern "C" {

QUILLOMAT_API size_t import_preflight_file(const char* file_path, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] {
    return call_import_service("import_preflight_file", &core_import_services::import_preflight,
                               text_arg(file_path));
  });
}

QUILLOMAT_API size_t import_atext_file(const char* file_path, const char* import_options_json, char* buf,
                                       size_t size) {
  return held_file_import("import_atext_file", &core_import_services::import_atext, file_path,
                          import_options_json, buf, size);
}

QUILLOMAT_API size_t import_csv_file(const char* file_path, const char* import_options_json, char* buf,
                                     size_t size) {
  return held_file_import("import_csv_file", &core_import_services::import_csv, file_path, import_options_json,
                          buf, size);
}

QUILLOMAT_API size_t import_espanso_file(const char* file_path, const char* import_options_json, char* buf,
                                         size_t size) {
  return held_file_import("import_espanso_file", &core_import_services::import_espanso, file_path,
                          import_options_json, buf, size);
}

QUILLOMAT_API size_t import_qset_file(const char* file_path, const char* import_options_json, char* buf,
                                      size_t size) {
  return held_file_import("import_qset_file", &core_import_services::import_qset, file_path, import_options_json,
                          buf, size);
}

// Held like the imports: the size query must not write the file a second time.
QUILLOMAT_API size_t export_qset_file(const char* file_path, const char* set_uuids_json,
                                      const char* export_options_json, char* buf, size_t size) {
  const std::string_view path = text_arg(file_path);
  const std::string_view uuids = text_arg(set_uuids_json);
  const std::string_view options = text_arg(export_options_json);
  return held_import_export("export_qset_file", {path, uuids, options}, buf, size, [&] {
    return call_import_service("export_qset_file", &core_import_services::export_qset, uuids, options, path);
  });
}

}  // extern "C"
