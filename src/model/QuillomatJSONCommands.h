#pragma once
// The command document of the JSON command interface and the search options document:
// verifiers, the command reader and the text parsers.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatModelStringPool.h"

namespace quillomat {

struct QuillomatCommand {
  // The command name, interned in the pool the reader was given.
  std::string_view kind;
  // Always an object; empty when the document has none. Owns its memory.
  boost::json::value payload = boost::json::object();
};

// The payload checks run with the empty path ("/settings_key string expected\n").
std::string verify_command_json_value(const boost::json::value& value);
// Any kind text is accepted here; the verifier restricts it. Empty, with the error logged,
// for a document without a string "kind" or with a payload that is no object.
std::optional<QuillomatCommand> command_from_json_value(const boost::json::value& value, string_pool& pool);

std::string verify_search_options_json_value(const boost::json::value& value);

// The syntax error convention of the document parsers: a JSON string with the message.
boost::json::value parse_command_json_string(std::string_view text, boost::json::storage_ptr storage);
boost::json::value parse_search_options_json_string(std::string_view text, boost::json::storage_ptr storage);

}  // namespace quillomat
