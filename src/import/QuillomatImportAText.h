#pragma once
// aText library files (plain JSON or one LZ4 frame): every group of snippets becomes one
// abbreviation set, every snippet one rule, with aText's tags translated into template
// markers.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "import/QuillomatImportItems.h"

namespace quillomat::internal {

inline constexpr std::string_view atext_default_group_name = "Imported from aText";

// The file's JSON document: the first LZ4 frame whose magic starts within the first 512 bytes
// is decoded (at most 256 MiB), else the bytes less a UTF-8 byte-order mark; trailing NUL
// bytes are dropped. Read, decode and parse errors throw QuillomatImportError.
boost::json::value read_atext_document(const std::filesystem::path& path);
boost::json::value parse_atext_bytes(std::string_view bytes);

// The groups in collection order (a group before its sub-groups). A root that is neither
// object nor array, or an object without the array "4", throws QuillomatImportRefusal.
std::vector<const boost::json::object*> collect_atext_groups(const boost::json::value& root);
bool atext_is_group(const boost::json::object& entry);
bool atext_group_has_snippets(const boost::json::object& group);
std::string atext_group_name(const boost::json::object& group);

struct atext_snippet_expansion {
  std::string text;
  std::string type = "text/plain";
};
// The abbreviations of the file, for snippet references.
using atext_abbreviations = std::unordered_set<std::string>;

// The text between the tags is literal: its braces are escaped, except in a script's body
// (escape_literals false), whose braces belong to the script.
std::string translate_atext_tags(std::string_view text, const atext_abbreviations& abbreviations,
                                bool escape_literals = true);
std::string translate_atext_date_pattern(std::string_view pattern);
atext_snippet_expansion convert_atext_snippet(const boost::json::object& snippet,
                                              const atext_abbreviations& abbreviations);

// Every group that takes part, with its snippets as rules or skips. The landing records a
// group's set only when it imported at least one snippet.
QuillomatImportItems atext_import_items(const boost::json::value& root);
QuillomatImportItems read_atext_import_items(const std::filesystem::path& path);

// The names of the sets the import would create, for the preflight.
std::vector<std::string> inspect_atext_group_names(const std::filesystem::path& path);

}  // namespace quillomat::internal

namespace quillomat {

class QuillomatImportCore;

// Every group with snippets into its set, landed in the core (the import result JSON, or a
// message); options are ignored.
std::string import_atext(std::string_view file_path, std::string_view import_options_json);
std::string import_atext(QuillomatImportCore& core, std::string_view file_path, std::string_view import_options_json);

}  // namespace quillomat
