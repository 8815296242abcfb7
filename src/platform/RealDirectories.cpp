/*
 * Walks down from a base folder one name at a time and looks at each entry itself, without
 * following links, making missing steps on request. Testing just the joined path would not do,
 * since the system follows links in the middle of a path.
 */
#include "platform/RealDirectories.h"

namespace quillomat::platform {

bool is_real_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory && !ec;
}

std::optional<std::filesystem::path> real_directory_below(const std::filesystem::path& base,
                                                          std::initializer_list<std::string_view> names, bool create,
                                                          std::error_code& ec, std::filesystem::path* bad_step) {
  ec.clear();
  std::filesystem::path path = base;
  for (std::string_view name : names) {
    path /= std::filesystem::path(name);
    auto status = std::filesystem::symlink_status(path, ec);
    // A missing entry may set ec as well as the type not_found, so it is told apart from real
    // errors here and ec is cleared after.
    if (ec && status.type() != std::filesystem::file_type::not_found) {
      if (bad_step) *bad_step = path;
      return std::nullopt;
    }
    ec.clear();
    if (status.type() == std::filesystem::file_type::not_found) {
      if (!create) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (bad_step) *bad_step = path;
        return std::nullopt;
      }
      // create_directory does not follow a link planted meanwhile: it fails on any existing
      // entry, and the entry is looked at again below.
      std::filesystem::create_directory(path, ec);
      if (ec) {
        if (bad_step) *bad_step = path;
        return std::nullopt;
      }
      // status still says not_found from before the creation; without a new look the check below
      // would refuse the new folder.
      status = std::filesystem::symlink_status(path, ec);
      if (ec) {
        if (bad_step) *bad_step = path;
        return std::nullopt;
      }
    }
    // symlink_status gives a link its own type, so a link to a directory fails here too.
    if (status.type() != std::filesystem::file_type::directory) {
      ec = std::make_error_code(std::errc::not_a_directory);
      if (bad_step) *bad_step = path;
      return std::nullopt;
    }
  }
  return path;
}

}  // namespace quillomat::platform
