#pragma once
// Zip archives read through SQLite's zipfile table: no zip library of our own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/QuillomatCoreZipServices.h"

namespace quillomat {

// The value bound to the query's one parameter: the archive's path as text, or the archive
// itself as a blob.
struct zip_query_argument {
  enum class kind : std::uint8_t { text, blob };
  kind type = kind::text;
  std::string_view value;
};

// Runs a query over zipfile() with the argument bound to its parameter; the rows must have the
// columns name, mode, mtime, sz and data. Empty on any failure (logged).
zip_entry_list get_zip_file_entries(std::string_view query, zip_query_argument argument);

namespace internal {

// Every entry of the archive file, in the archive's order; empty on failure. The same for an
// archive in memory is list_zip_data_entries, declared with the entry type.
zip_entry_list list_zip_file_entries(const std::filesystem::path& path);

}  // namespace internal

}  // namespace quillomat
