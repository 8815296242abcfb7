/*
 * Joins the folder names below a directory record and creates folders on request. A synced record
 * with the path /a gives /a/QuillomatSync as its root, and host_directory adds hosts and the
 * host's UUID to that; the path functions themselves do not touch the disk.
 */
#include "core/QuillomatCoreDirectories.h"

#include <system_error>

#include <fmt/std.h>

#include "foundation/Logger.h"

namespace quillomat::internal {

std::filesystem::path root_directory(const QuillomatDirectory& directory) {
  return directory.path / (directory.kind == directory_kind::local ? local_root_name : synced_root_name);
}

std::filesystem::path data_directory(const std::filesystem::path& root) { return root / "data"; }
std::filesystem::path cache_directory(const std::filesystem::path& root) { return root / "cache"; }
std::filesystem::path hosts_directory(const std::filesystem::path& root) { return root / "hosts"; }
std::filesystem::path logs_directory(const std::filesystem::path& root) { return root / "logs"; }

std::filesystem::path host_directory(const std::filesystem::path& root, const interned_uuid& host) {
  return hosts_directory(root) / to_string(host);
}

bool create_directory_logged(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  std::filesystem::create_directories(path, ec);
  if (!ec && std::filesystem::is_directory(path, ec)) return true;
  // Reached when creation reported no error but the path is still no directory; without a code of
  // its own the log line would carry the message for success.
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  QLOG_ERROR("create directory {} failed with error {}", path, ec.message());
  return false;
}

}  // namespace quillomat::internal
