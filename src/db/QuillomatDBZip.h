#pragma once
// Zip archives read through SQLite's zipfile table: no zip library of our own. It sits with
// storage because the core's time-zone installation reads the archive embedded in the library.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat {

// One entry of an archive.
struct QuillomatZipEntry {
  // The path inside the archive, '/' separated; a folder's ends in '/'.
  std::string name;
  std::uint32_t mode = 0;
  // Seconds since 1970.
  std::uint32_t mtime = 0;
  // The uncompressed size the archive states.
  std::uint32_t sz = 0;
  // The uncompressed content; empty for a folder.
  std::string data;
};

using zip_entry_list = std::vector<QuillomatZipEntry>;

// The largest uncompressed entry an archive held in memory may state: zipfile() allocates the
// stated size before it inflates. The time-zone archive's entries are a few KiB.
inline constexpr std::uint32_t max_zip_entry_size = 64u << 20;

// The value bound to the query's one parameter: the archive's path as text, or the archive
// itself as a blob.
struct zip_query_argument {
  enum class kind : std::uint8_t { text, blob };
  kind type = kind::text;
  std::string_view value;
};

// Runs a query over zipfile() with the argument bound to its parameter; the rows must have the
// columns name, mode, mtime, sz and data. Empty on any failure (logged). An archive held in
// memory or in a file is checked first: a record placed outside its bytes, a malformed record
// (an empty name or one with a NUL, an extra field whose records overrun it) or an entry larger
// than max_zip_entry_size fails it.
zip_entry_list get_zip_file_entries(std::string_view query, zip_query_argument argument);

namespace internal {

// Every entry of the archive file, in the archive's order; empty on failure.
zip_entry_list list_zip_file_entries(const std::filesystem::path& path);
// Every entry of an archive held in memory, in the archive's order; empty on failure.
zip_entry_list list_zip_data_entries(std::string_view archive);

}  // namespace internal

}  // namespace quillomat
