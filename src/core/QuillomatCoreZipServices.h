#pragma once
// What the core needs of the zip reader: the entries of an archive held in memory.
// Implemented by the import code, declared here so the core does not include it.

#include <cstdint>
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

namespace internal {

// Every entry of an archive held in memory, in the archive's order; empty on failure.
zip_entry_list list_zip_data_entries(std::string_view archive);

}  // namespace internal
}  // namespace quillomat
