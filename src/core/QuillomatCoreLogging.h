#pragma once
// The logger's set-up by the core: the console sink, the rotating log file below the local
// root, their levels, and shut-down.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace quillomat::internal {

inline constexpr std::size_t log_file_size = 5242880;
inline constexpr std::size_t log_file_count = 3;
inline constexpr const char* log_file_name = "quillomat.log";

// Makes the "quillomat" logger the default one with a fresh colour console sink at level info
// (or the level set_log_level chose), flushed on debug; the logger's level is the lowest its
// sinks take. A log file already open stays.
void set_up_logger();
// Opens the rotating log file in the folder, unless the logger writes to that file already.
// On failure the reason is in error and the logger goes on without a file.
bool add_log_file(const std::filesystem::path& logs_directory, std::string& error);
// Flushes and drops the sinks the core added.
void shut_down_logger();
// The file the logger writes to; empty when none.
std::filesystem::path log_file_path();

// The level of a name spdlog gives its levels ("trace" ... "off", also "warn" and "err");
// nothing for any other text.
std::optional<spdlog::level::level_enum> log_level_from_name(std::string_view name);
// Sets the console and the file level; false, changing nothing, when a name is unknown.
bool set_log_levels(std::string_view console_level, std::string_view file_level);
spdlog::level::level_enum console_log_level();
spdlog::level::level_enum file_log_level();

}  // namespace quillomat::internal
