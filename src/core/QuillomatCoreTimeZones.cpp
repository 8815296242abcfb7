// Installs the embedded time-zone database below the cache folder.
//
// The folder is only ever replaced whole: files go into a fresh staging folder, "version" last,
// which is then renamed into place. A crash or a second process on the same base directory
// sees either the old folder or the complete new one, and a folder with the right "version"
// is complete.

#include "core/QuillomatCoreTimeZones.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "db/QuillomatDBZip.h"
#include "foundation/Logger.h"
#include "foundation/MemoryUtils.h"
#include "platform/Environment.h"

// Written by tools/make_tzdata_zip.py into the build tree.
extern "C" {
extern const char quillomat_tzdata_zip_begin[];
extern const char quillomat_tzdata_zip_end[];
extern const char quillomat_tzdata_version[];
}

namespace quillomat {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view installed_folder_name = "tzdata";
constexpr std::string_view version_file_name = "version";
constexpr std::string_view staging_prefix = "tzdata.staging-";
constexpr std::string_view retired_prefix = "tzdata.old-";
// Leftovers of a crashed installation; younger ones may belong to a process installing now.
constexpr auto leftover_age = std::chrono::hours(1);

constexpr std::uint32_t file_type_mask = 0170000;
constexpr std::uint32_t regular_file_type = 0100000;
constexpr std::uint32_t folder_type = 0040000;

std::string random_suffix() {
  return fmt::format("{:016x}", static_cast<std::uint64_t>(random_int(0, std::numeric_limits<std::int64_t>::max())));
}

// A new, empty folder beside the installed one; empty path on failure (logged).
fs::path make_fresh_folder(const fs::path& cache_folder, std::string_view prefix) {
  std::error_code ec;
  fs::path folder;
  for (int attempt = 0; attempt < 8; ++attempt) {
    folder = cache_folder / (std::string(prefix) + random_suffix());
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) break;
  }
  QLOG_ERROR("create directory {} failed with error {}", folder.string(), ec ? ec.value() : EEXIST);
  return {};
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) QLOG_ERROR("delete directory {} failed with error {}", folder.string(), ec.value());
}

void remove_leftovers(const fs::path& cache_folder) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(cache_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(staging_prefix) && !name.starts_with(retired_prefix)) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(it->path(), time_ec);
    if (!time_ec && now - written > leftover_age) remove_folder(it->path());
  }
}

bool write_file(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) {
    QLOG_ERROR("expanding the time zone database file {} failed.", path.string());
    return false;
  }
  return true;
}

enum class entry_kind : std::uint8_t { file, folder, other };

entry_kind kind_of(const QuillomatZipEntry& entry) {
  const std::uint32_t type = entry.mode & file_type_mask;
  const bool slash = !entry.name.empty() && entry.name.back() == '/';
  // Archives made without Unix modes carry no type: the trailing slash decides.
  if (type == 0) return slash ? entry_kind::folder : entry_kind::file;
  if (type == folder_type) return entry_kind::folder;
  if (type == regular_file_type && !slash) return entry_kind::file;
  return entry_kind::other;
}

// Unpacks every entry into the staging folder; the number of files, or nothing (logged).
std::optional<std::size_t> unpack(const zip_entry_list& entries, const fs::path& staging) {
  std::size_t files = 0;
  for (const QuillomatZipEntry& entry : entries) {
    const auto relative = internal::time_zone_entry_path(entry.name);
    const entry_kind kind = kind_of(entry);
    if (!relative || kind == entry_kind::other) {
      QLOG_ERROR("expanding the time zone database file {} failed.", entry.name);
      return std::nullopt;
    }
    const fs::path target = staging / *relative;
    std::error_code ec;
    if (kind == entry_kind::folder) {
      fs::create_directories(target, ec);
      if (ec) {
        QLOG_ERROR("create directory {} failed with error {}", target.string(), ec.value());
        return std::nullopt;
      }
      continue;
    }
    // Written last, from the release text, so it marks a complete folder.
    if (*relative == version_file_name) continue;
    if (entry.data.size() != entry.sz) {
      QLOG_ERROR("expanding the time zone database file {} failed.", entry.name);
      return std::nullopt;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      QLOG_ERROR("create directory {} failed with error {}", target.parent_path().string(), ec.value());
      return std::nullopt;
    }
    if (!write_file(target, entry.data)) return std::nullopt;
    ++files;
  }
  return files;
}

bool has_version(const fs::path& folder, std::string_view version) {
  std::error_code ec;
  // A link is no folder of ours: it is replaced, not followed.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
  const auto installed = internal::installed_time_zone_version(folder);
  return installed && *installed == version;
}

// Puts the complete staging folder in the place of the installed one.
bool move_into_place(const fs::path& cache_folder, const fs::path& staging, const fs::path& folder,
                     std::string_view version) {
  std::error_code ec;
  fs::path retired;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found && !ec) {
    retired = cache_folder / (std::string(retired_prefix) + random_suffix());
    fs::rename(folder, retired, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      // Another installer retired it first: there is nothing left to move away.
      retired.clear();
    } else if (ec) {
      QLOG_ERROR("delete directory {} failed with error {}", folder.string(), ec.value());
      return false;
    }
  }
  fs::rename(staging, folder, ec);
  if (ec) {
    // Another process may have put its complete copy in between: that one serves as well.
    if (has_version(folder, version)) {
      remove_folder(staging);
    } else {
      QLOG_ERROR("create directory {} failed with error {}", folder.string(), ec.value());
      std::error_code restore_ec;
      if (!retired.empty()) fs::rename(retired, folder, restore_ec);
      return false;
    }
  }
  if (!retired.empty()) {
    const std::uintmax_t removed = fs::remove_all(retired, ec);
    if (ec) {
      QLOG_ERROR("delete directory {} failed with error {}", retired.string(), ec.value());
    } else {
      QLOG_INFO("deleted {} files from the existing time zone database {}", removed, folder.string());
    }
  }
  return true;
}

}  // namespace

namespace internal {

std::string_view built_in_time_zone_version() { return quillomat_tzdata_version; }

std::string_view built_in_time_zone_archive() {
  return std::string_view(quillomat_tzdata_zip_begin,
                          static_cast<std::size_t>(quillomat_tzdata_zip_end - quillomat_tzdata_zip_begin));
}

std::optional<fs::path> time_zone_entry_path(std::string_view name) {
  constexpr std::string_view leading = "tzdata/";
  if (!name.starts_with(leading)) return std::nullopt;
  std::string_view rest = name.substr(leading.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);  // a folder
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  if (rest.find('\\') != std::string_view::npos || rest.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path;
  for (std::size_t begin = 0; begin <= rest.size();) {
    std::size_t end = rest.find('/', begin);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    path /= std::string(part);
    begin = end + 1;
  }
  return path;
}

std::optional<std::string> installed_time_zone_version(const fs::path& folder) {
  // Only a regular file is read: a FIFO in its place would block the start for ever, and a
  // link would lend the version of a file elsewhere. Either counts as no version.
  std::error_code ec;
  if (fs::symlink_status(folder / version_file_name, ec).type() != fs::file_type::regular) return std::nullopt;
  std::ifstream in(folder / version_file_name, std::ios::binary);
  if (!in) return std::nullopt;
  // A release name is short; a larger file is no version file of ours.
  char buffer[256];
  in.read(buffer, sizeof buffer);
  const std::string_view text(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return std::string(text.substr(0, text.find('\n')));
}

bool point_tzdir_at(const fs::path& folder) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  const std::string value = (ec ? folder : absolute).string();
  if (platform::get_env("TZDIR") == value) return true;
  return platform::set_env("TZDIR", value.c_str());
}

time_zone_installation install_time_zone_data(const fs::path& cache_folder, std::string_view archive,
                                              std::string_view version) {
  const fs::path folder = cache_folder / installed_folder_name;
  if (has_version(folder, version)) {
    QLOG_INFO("QuillomatCore using the existing time zone database version {} in {}", version, folder.string());
    return time_zone_installation::existing;
  }
  remove_leftovers(cache_folder);
  const fs::path staging = make_fresh_folder(cache_folder, staging_prefix);
  if (staging.empty()) return time_zone_installation::failed;
  try {
    const zip_entry_list entries = internal::list_zip_data_entries(archive);
    if (entries.empty()) {
      QLOG_ERROR("expanding the time zone database file {} failed.", "(archive)");
      remove_folder(staging);
      return time_zone_installation::failed;
    }
    const auto files = unpack(entries, staging);
    if (!files || !write_file(staging / version_file_name, std::string(version) + "\n") ||
        !move_into_place(cache_folder, staging, folder, version)) {
      remove_folder(staging);
      return time_zone_installation::failed;
    }
    QLOG_INFO("QuillomatCore expanded {} files to the time zone database version {} in {}.", *files, version,
              folder.string());
    return time_zone_installation::expanded;
  } catch (...) {
    remove_folder(staging);
    throw;
  }
}

}  // namespace internal

bool expand_time_zone_data(const fs::path& cache_folder) {
  memory_usage_logger memory("expand_time_zone_data");
  try {
    const auto result = internal::install_time_zone_data(cache_folder, internal::built_in_time_zone_archive(),
                                                         internal::built_in_time_zone_version());
    if (result == internal::time_zone_installation::failed) return false;
    return internal::point_tzdir_at(cache_folder / installed_folder_name);
  } catch (const std::exception& e) {
    QLOG_ERROR("setting up the time zone database failed with error {}", e.what());
    return false;
  }
}

}  // namespace quillomat
