#pragma once
// What the storage code needs of the core: the diagnostic SQL dumps, path texts and the
// folders below the local root. Implemented by the core, declared here so the storage code
// does not include the core.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillomat::internal {

// Writes the SQL text into a new file in each "sqls" dump folder that exists (the library's
// temporary folder and the local root); nothing when neither exists.
void dump_sql_debug_file(std::string_view name, std::string_view sql);
// The path's UTF-8 text with "/" separators.
std::string path_to_generic_utf8(const std::filesystem::path& path);
// The folder "backups" below a root.
std::filesystem::path backups_directory(const std::filesystem::path& root);
// The core's local root ("AppData" below the local directory); empty before initialisation.
std::filesystem::path core_local_root();

}  // namespace quillomat::internal
