#pragma once
// Set packages of the core's model: export of chosen sets with their rules and data, and
// import under a conflict policy. Both take UTF-8 texts and return the result JSON, or a
// plain message on failure.

#include <string>
#include <string_view>

namespace quillomat {

// set_uuids_json: a JSON array of set UUID texts.
std::string export_qset(std::string_view set_uuids_json, std::string_view export_options_json,
                        std::string_view file_path);
std::string import_qset(std::string_view file_path, std::string_view import_options_json);

}  // namespace quillomat
