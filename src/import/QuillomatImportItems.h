#pragma once
// What a file importer hands to the import landing: per target set the rules it accepted, in
// file order, and the items it skipped with their reasons. The importers check everything
// that depends on the file alone (empty fields, duplicates inside the file, the size limit);
// the landing checks what depends on the core model (a live rule of the set that already has
// the abbreviation) and does the merging and counting of the import result.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/QuillomatModelFlags.h"

namespace quillomat::internal {

// A failure that ends an import; its text follows "<importer> import failed, ".
struct QuillomatImportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A refusal whose text is the whole result, without the "import failed" prefix.
struct QuillomatImportRefusal : QuillomatImportError {
  using QuillomatImportError::QuillomatImportError;
};

struct QuillomatImportedRule {
  std::string abbreviation;
  std::string expansion;              // the template text
  std::string compressed_expansion;   // one zstd frame of `expansion`, within the size limit
  std::string expansion_type = "text/plain";
  std::string description;            // empty: the rule keeps its own
  case_mode letter_case = case_mode::unset;    // unset: the set's
  expand_mode expand = expand_mode::unset;     // unset: the set's
  std::int32_t line = 0;              // CSV row number, else 0
  // A warning the landing logs when it lands the rule (an inline script); empty for none.
  std::string warning;
};

struct QuillomatImportSkippedItem {
  std::string abbreviation;
  std::string reason;
  // CSV row number: the landing lists it in "skipped_lines" (and no "skipped_rules" entry);
  // 0 for the other importers, whose skips go to "skipped_rules".
  std::int32_t line = 0;
  // What the landing logs as a warning when it lands the skip. Readers log nothing, so that a
  // preflight that reads the file says nothing the import will say.
  std::string warning;
};

struct QuillomatImportSetItems {
  std::string set_name;
  std::vector<QuillomatImportedRule> rules;
  std::vector<QuillomatImportSkippedItem> skipped;
};

struct QuillomatImportItems {
  // In the order the landing must finish them; every set is recorded, except that aText
  // records a group only when it imported something.
  std::vector<QuillomatImportSetItems> sets;
  // Accepted expansions that hold an inline script marker (each is logged by the importer).
  std::uint32_t script_count = 0;
};

// Limits of what an importer reads: a text file, an aText file and its LZ4 content, and one
// compressed expansion.
inline constexpr std::uintmax_t max_import_file_size = std::uintmax_t{64} << 20;
inline constexpr std::uintmax_t max_atext_file_size = std::uintmax_t{256} << 20;
inline constexpr std::size_t max_import_compressed_expansion_size = std::size_t{1} << 20;

// The raw bytes of a file of at most max_size bytes; "file too large" above it, "unable to
// open file" when it cannot be read.
std::string read_import_file_bytes(const std::filesystem::path& path, std::uintmax_t max_size);

// A text file as UTF-8: a UTF-8 byte-order mark is dropped; UTF-16 with a byte-order mark is
// decoded (ill-formed UTF-16 fails); valid UTF-8 stays; bytes that hold no valid multi-byte
// sequence are Latin-1; anything else stays as it stands, so that the readers can reject the
// fields that are not UTF-8 one by one. Size limit and errors as read_import_file_bytes.
std::string read_import_text_file(const std::filesystem::path& path,
                                  std::uintmax_t max_size = max_import_file_size);
std::string decode_import_text(std::string bytes);

// The expansion compressed, or the skip reason when the frame exceeds the size limit.
struct compressed_expansion {
  std::string frame;
  std::string too_large_reason;  // empty when the frame fits
};
compressed_expansion compress_import_expansion(std::string_view expansion,
                                               std::size_t limit = max_import_compressed_expansion_size);

// Whether a template text holds an inline script marker ("{/Shell", "{/JavaScript", ...).
bool has_inline_script_marker(std::string_view text);

// The name an importer gives a set taken from a file: the stem in UTF-8.
std::string file_stem_utf8(const std::filesystem::path& path);

}  // namespace quillomat::internal
