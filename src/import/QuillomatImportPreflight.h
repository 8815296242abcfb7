#pragma once
// What an import file is and what it would bring, before it is imported: the format found
// from the first bytes and the extension, and the sets the importer of that format would
// fill. Nothing is written; every failure is a reason code.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "import/QuillomatImportCSVFormat.h"
#include "import/QuillomatImportItems.h"
#include "model/QuillomatModel.h"

namespace quillomat::internal {

enum class import_file_format : std::uint8_t { unknown = 0, qset = 1, atext = 2, csv = 3, espanso = 4 };

enum class import_preflight_reason : std::uint8_t {
  ok = 0,
  file_not_readable = 1,
  unrecognized_format = 2,
  bad_magic = 3,
  unsupported_version = 4,
  truncated = 5,
  malformed_header = 6,
  header_too_large = 7,
  malformed_content = 8,
};

struct QuillomatImportInspectedSet {
  std::string uuid;  // empty for a new set
  std::string name;
  std::string description;
  std::uint64_t rule_count = 0;
  std::uint8_t local_status = 0;  // 0 new, 1 existing_identical, 2 existing_file_newer, 3 existing_file_older
  // Expansions with an inline script marker; not given for packages.
  std::optional<std::uint32_t> script_count;
};

struct QuillomatImportPreflight {
  bool importable = false;
  import_file_format format = import_file_format::unknown;
  std::optional<std::uint32_t> format_version;
  import_preflight_reason reason = import_preflight_reason::unrecognized_format;
  std::vector<QuillomatImportInspectedSet> sets;
};

// The format found from the first bytes and the extension (a ".json" file sniffed), without
// reading further; reason file_not_readable or unrecognized_format with format unknown.
struct QuillomatImportDetection {
  import_file_format format = import_file_format::unknown;
  import_preflight_reason reason = import_preflight_reason::unrecognized_format;
};
QuillomatImportDetection detect_import_format(const std::filesystem::path& path);

// The package inspector, which reads a package's headers against the core model; it is given
// by the caller that owns the core context. Without one a package is not importable.
using package_inspector = std::function<QuillomatImportPreflight(const std::filesystem::path&)>;

QuillomatImportPreflight inspect_import_file(const std::filesystem::path& path,
                                             const package_inspector& inspect_package = {});

// {"importable", "format", "format_version" (when set), "reason", "sets": [{"uuid", "name",
// "description", "rule_count", "local_status", "script_count" (when set)}]}.
std::string import_preflight_to_json_string(const QuillomatImportPreflight& preflight);

// The "import" command's dispatch: the file read by the importer of the format that the
// preflight found. Unknown: QuillomatImportRefusal "can't import <path>, unrecognized file
// format". A package is not read here: std::invalid_argument, since the package importer
// lands it on its own.
QuillomatImportItems read_import_items(import_file_format format, const std::filesystem::path& path,
                                       const QuillomatCSVFormat& csv_format = {});

// A package's header sets against a model: "new" for a malformed, unknown or locally deleted
// set UUID, else by the timestamps in whole milliseconds ("existing_identical" when the
// package's cannot be read).
QuillomatImportPreflight inspect_package_file(const std::filesystem::path& path, const QuillomatModel& model);

// Whether the first bytes of a ".json" file look like an aText library.
bool sniff_atext_json(std::string_view head);

}  // namespace quillomat::internal

namespace quillomat {

// The preflight document of the file, packages checked against the core's model; or
// "QuillomatCore not initialized", or "invalid import file path: invalid UTF8 input encoding".
std::string import_preflight(std::string_view file_path);

// The "import" command: the importer of the file's detected format with the path and the
// options; an unrecognised file gives "can't import <path>, unrecognized file format", a
// missing or unreadable one "can't import <path>, file not readable".
std::string import_detected(std::string_view file_path, std::string_view import_options_json);

}  // namespace quillomat
