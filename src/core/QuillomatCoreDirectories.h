#pragma once
// The folders below a directory record's path: the root ("AppData" for the local directory,
// "QuillomatSync" for a synced one) with "data", "cache", "hosts" and "logs".

#include <filesystem>
#include <string_view>

#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat::internal {

inline constexpr std::string_view local_root_name = "AppData";
inline constexpr std::string_view synced_root_name = "QuillomatSync";

std::filesystem::path root_directory(const QuillomatDirectory& directory);
std::filesystem::path data_directory(const std::filesystem::path& root);
std::filesystem::path cache_directory(const std::filesystem::path& root);
std::filesystem::path hosts_directory(const std::filesystem::path& root);
std::filesystem::path logs_directory(const std::filesystem::path& root);
// <root>/hosts/<host UUID>: the host's database folder.
std::filesystem::path host_directory(const std::filesystem::path& root, const interned_uuid& host);

// Creates the folder (and its parents) unless it is a directory already. A failure logs
// "create directory {} failed with error {}" and gives false.
bool create_directory_logged(const std::filesystem::path& path);

}  // namespace quillomat::internal
