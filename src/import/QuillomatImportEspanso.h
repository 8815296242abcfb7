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

// The replacement with each variable's placeholder replaced by its value, and "$|$" as the
// cursor marker.
std::string espanso_match_to_expansion(std::string text, const std::vector<QuillomatEspansoVariable>& vars);

// The matches as the rules of the set "Espanso", with skipped triggers and passed-over
// matches and their reasons.
QuillomatImportItems espanso_import_items(const std::vector<QuillomatEspansoMatch>& matches);
// The file read (size limit, encodings) and parsed; a YAML error throws QuillomatImportError
// "<file name> line <N>: <message>".
QuillomatImportItems read_espanso_import_items(const std::filesystem::path& path);

}  // namespace quillomat::internal
