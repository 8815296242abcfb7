#pragma once
// Diagnostic dumps of named JSON texts and values: what commands, syncs and saves were given
// and made. Written only into "jsons" folders that exist and are the user's own (the library's
// temporary folder and the local root), each dump a new file only the user can read.

#include <functional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace quillomat::internal {

// The text is made only when some folder exists; a text that parses as JSON is written
// pretty-printed, any other as it stands.
void dump_json_debug_file(std::string_view name, const std::function<std::string()>& make_text);
void dump_json_debug_file(std::string_view name, std::string_view text);
void dump_json_debug_file(std::string_view name, const boost::json::value& value);

}  // namespace quillomat::internal
