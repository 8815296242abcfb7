#pragma once
// JSON helpers shared by every reader and by diagnostic output: the one set of parse
// options, parsing into a small arena, and an indented printer.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/json/parse_options.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

namespace quillomat {

// Nesting depth at most 32, comments and trailing commas accepted; invalid UTF-8, invalid
// UTF-16 escapes, Infinity and NaN rejected. Every JSON text the library reads uses these.
boost::json::parse_options json_parse_options();

// The first block of the arena a text is parsed into.
inline constexpr std::size_t json_arena_first_block = 1024;

// A monotonic arena (first block 1 KiB) for one document; it lives as long as a value
// or storage pointer refers to it and is freed in one piece.
boost::json::storage_ptr make_json_arena(std::size_t first_block = json_arena_first_block);

// Parses with json_parse_options into sp; on a syntax error sets ec and returns null.
// Never throws for bad text.
boost::json::value parse_json(std::string_view text, boost::json::storage_ptr sp, boost::system::error_code& ec);

// The document text parsers: on a syntax error logs "parsing <type_name> from JSON failed
// with error: <message>" at warning level and returns a JSON string holding that text, so the
// verifier that follows reports the document as not an object. Never throws for bad text.
boost::json::value parse_json_document(std::string_view text, boost::json::storage_ptr sp,
                                       std::string_view type_name);

// Tab-indented, one element or member per line, members in stored order, numbers in the
// stream's formatting, no final line break. Works without recursion on any depth.
std::ostream& pretty_print_json(std::ostream& os, const boost::json::value& value);
std::string pretty_print_json_to_string(const boost::json::value& value);

}  // namespace quillomat
