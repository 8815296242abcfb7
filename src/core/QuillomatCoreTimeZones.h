#pragma once
// The library's own copy of the time-zone database: a zip archive embedded at build time,
// unpacked below the cache folder once per release, with TZDIR pointing at it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillomat {

// Installs the embedded database as "tzdata" in the cache folder unless that release is there
// already, then points TZDIR at it. Never throws; a failure is logged, leaves TZDIR as it was
// and gives false.
bool expand_time_zone_data(const std::filesystem::path& cache_folder);

namespace internal {

// The release of the embedded database, such as "2025b".
std::string_view built_in_time_zone_version();
// The embedded zip archive's bytes.
std::string_view built_in_time_zone_archive();

enum class time_zone_installation : std::uint8_t { existing, expanded, failed };

// The work of expand_time_zone_data for any archive and release text, without touching TZDIR.
// The archive is unpacked into a fresh staging folder beside "tzdata", "version" written last,
// and the staging folder renamed into place; on failure it is removed and "tzdata" stays as it
// was.
time_zone_installation install_time_zone_data(const std::filesystem::path& cache_folder, std::string_view archive,
                                              std::string_view version);

// Where an archive entry goes below the installed folder: the rest of its name after a leading
// "tzdata/". Nothing for names outside "tzdata/" and for rests that are empty, absolute or hold
// "." or ".." components, empty components, a backslash or a NUL.
std::optional<std::filesystem::path> time_zone_entry_path(std::string_view name);

// The first line of the folder's "version" file; nothing when it cannot be read.
std::optional<std::string> installed_time_zone_version(const std::filesystem::path& folder);

// Sets TZDIR to the folder unless it holds that value already.
bool point_tzdir_at(const std::filesystem::path& folder);

}  // namespace internal

}  // namespace quillomat
