#pragma once
// What the storage code needs of the core: the local root, for its dump folder (the backups
// are given their root as an argument). The core registers it when its context is built, so
// the storage code does not depend on the core. Also the diagnostic SQL dumps and the path
// helpers built on it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillomat::internal {

// Writes the text made by make_text (called once, only when some folder exists) into a new file
// "{time stamp}_{name}.{extension}" in each dump folder of that name that exists: the one in the
// library's temporary folder and the one below the local root.
void dump_debug_file(std::string_view folder_name, std::string_view extension, std::string_view name,
                     const std::function<std::string()>& make_text);
// Writes the SQL text into a new file in each "sqls" dump folder that exists (the library's
// temporary folder and the local root); nothing when neither exists.
void dump_sql_debug_file(std::string_view name, std::string_view sql);
// The path's UTF-8 text with "/" separators.
std::string path_to_generic_utf8(const std::filesystem::path& path);
// The folder "backups" below a root.
std::filesystem::path backups_directory(const std::filesystem::path& root);
// The core's local root ("AppData" below the local directory); empty before initialisation
// or with no core registered.
std::filesystem::path core_local_root();

struct db_core_services {
  std::filesystem::path (*local_root)() = nullptr;
};

// The services must stay valid while registered; null unregisters.
void register_db_core_services(const db_core_services* services);

}  // namespace quillomat::internal
