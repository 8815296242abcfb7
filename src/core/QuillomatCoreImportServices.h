#pragma once
// What the core's exports and commands use of the importers and set packages: each takes UTF-8
// texts and returns the operation's result text (its JSON, or a plain message on failure). The
// import subsystem sits above the core, so it registers these when the library is loaded (tests
// register their own stand-ins); with none registered each call answers "{operation} not
// available" and logs it.

#include <string>
#include <string_view>

namespace quillomat::internal {

struct core_import_services {
  // The preflight document of the file.
  std::string (*import_preflight)(std::string_view path) = nullptr;
  // The import of the file's detected format (the "import" command).
  std::string (*import_detected)(std::string_view path, std::string_view options_json) = nullptr;
  std::string (*import_atext)(std::string_view path, std::string_view options_json) = nullptr;
  std::string (*import_csv)(std::string_view path, std::string_view options_json) = nullptr;
  std::string (*import_espanso)(std::string_view path, std::string_view options_json) = nullptr;
  std::string (*import_qset)(std::string_view path, std::string_view options_json) = nullptr;
  // set_uuids_json: a JSON array of set UUID texts.
  std::string (*export_qset)(std::string_view set_uuids_json, std::string_view options_json,
                             std::string_view path) = nullptr;
};

// The services must stay valid while registered; null unregisters.
void register_core_import_services(const core_import_services* services);
// The registered services, or null.
const core_import_services* registered_core_import_services();

}  // namespace quillomat::internal
