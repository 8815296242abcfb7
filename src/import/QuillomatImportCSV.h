#pragma once
// CSV files into one abbreviation set: the library's own column layout (abbreviation,
// expansion, case mode, word mode, description) or a TextExpander export (abbreviation,
// content, label), whose macros are translated into template markers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "import/QuillomatImportCSVFormat.h"
#include "import/QuillomatImportItems.h"
#include "model/QuillomatModelFlags.h"

namespace quillomat::internal {

// ASCII-lower-cased text: "apply" case_apply, else "match" case_match, else "ignore"
// case_ignore; anything else case_match.
case_mode parse_csv_case_mode(std::string_view text);
// ASCII-lower-cased text: "part" on_match, else "whole" or "word" at_word_break, else exactly
// "0" on_match and "1" at_word_break; anything else on_match.
expand_mode parse_csv_word_mode(std::string_view text);

// A row of at least three columns whose content holds a TextExpander macro, or whose third
// column holds a label rather than a case word (compared without regard to case).
bool looks_like_text_expander_row(const std::vector<std::string>& row);

// TextExpander macros as template markers, in one scan; macros without a counterpart stay as
// written and literal braces are escaped.
std::string translate_text_expander_markers(std::string_view text);

// Every line end as LF.
std::string normalize_csv_line_ends(std::string_view text);

// The rows of a CSV text (line ends already LF) as the rules of the set `set_name`, with the
// rows that cannot become rules skipped by row number. An unterminated quote throws
// QuillomatImportError naming its line.
QuillomatImportItems csv_import_items(std::string_view text, const QuillomatCSVFormat& format,
                                      std::string set_name);
// The file read as text (size limit, encodings), its line ends normalised, into the set named
// after the file's stem.
QuillomatImportItems read_csv_import_items(const std::filesystem::path& path,
                                           const QuillomatCSVFormat& format);

// The number of records the reader yields (the header row not counted), for the preflight.
std::uint64_t count_csv_records(const std::filesystem::path& path, const QuillomatCSVFormat& format);

}  // namespace quillomat::internal

namespace quillomat {

class QuillomatImportCore;

// The file into the set named after its stem, landed in the core (the import result JSON, or
// a message). Options: {"value_separator": "comma" | "semicolon", "has_header": bool}, both
// optional; options that do not read (not JSON, invalid UTF-8, a byte-order mark, a member of
// the wrong type or an unknown value) are refused with a message naming what, and nothing
// is imported.
std::string import_csv(std::string_view file_path, std::string_view import_options_json);
std::string import_csv(QuillomatImportCore& core, std::string_view file_path, std::string_view import_options_json);

}  // namespace quillomat
