#pragma once
// Folders that a link cannot redirect: shared folders are writable by other people, who could
// swap a folder below them for a link to somewhere else (the local database, say).

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>

namespace quillomat::platform {

// True when the path itself (not what a link points to) is a directory.
bool is_real_directory(const std::filesystem::path& path);

// base/names[0]/names[1]/...: every step below base must be a real directory (base itself may
// be a link). Missing steps are created when create is set. Nothing when a step is a link or
// no directory (ec: not_a_directory, and the step's path in bad_step), is missing without
// create (no_such_file_or_directory), or cannot be made.
std::optional<std::filesystem::path> real_directory_below(const std::filesystem::path& base,
                                                          std::initializer_list<std::string_view> names, bool create,
                                                          std::error_code& ec, std::filesystem::path* bad_step = nullptr);

}  // namespace quillomat::platform
