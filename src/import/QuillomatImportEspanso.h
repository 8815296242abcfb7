#pragma once
// Espanso match files into the set "Espanso": every trigger of a match becomes one rule whose
// template text is built from the replacement and the match's variables.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "import/QuillomatImportEspansoYaml.h"
#include "import/QuillomatImportItems.h"

namespace quillomat::internal {

inline constexpr std::string_view espanso_set_name = "Espanso";

// A strftime format as template markers, in one scan; other text stays literal (braces
// escaped).
std::string strftime_to_date_markers(std::string_view format);

// The replacement in one scan: each placeholder of a variable by its value, "$|$" as the
// cursor marker, the rest literal (braces escaped).
std::string espanso_match_to_expansion(std::string_view text, const std::vector<QuillomatEspansoVariable>& vars);

// The matches as the rules of the set "Espanso", with skipped triggers and passed-over
// matches and their reasons; the file's global variables are the variables of every match
// after its own, and what of the file was not read is listed as skipped.
QuillomatImportItems espanso_import_items(const QuillomatEspansoFile& file);
QuillomatImportItems espanso_import_items(const std::vector<QuillomatEspansoMatch>& matches);
// The file read (size limit, encodings) and parsed; what it holds raises nothing, what was
// not read is skipped with the line it was found on.
QuillomatImportItems read_espanso_import_items(const std::filesystem::path& path);

}  // namespace quillomat::internal

namespace quillomat {

class QuillomatImportCore;

// The file into the set "Espanso", landed in the core (the import result JSON, or a
// message); options are ignored.
std::string import_espanso(std::string_view file_path, std::string_view import_options_json);
std::string import_espanso(QuillomatImportCore& core, std::string_view file_path,
                           std::string_view import_options_json);

}  // namespace quillomat
