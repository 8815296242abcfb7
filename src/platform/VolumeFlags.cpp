/*
 * Answers from an installed function when there is one, else from the flags statvfs gives. The
 * installed function is shared by all threads and guarded by one mutex, for reading and for
 * replacing.
 */
#include "platform/VolumeFlags.h"

#include <cerrno>
#include <mutex>

#include <sys/statvfs.h>

namespace quillomat::platform {

namespace {

std::mutex query_mutex;
read_only_volume_query& installed_query() {
  static read_only_volume_query query;
  return query;
}

std::optional<bool> query_statvfs(const std::filesystem::path& path, std::error_code& ec) {
  struct statvfs flags {};
  if (::statvfs(path.c_str(), &flags) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  ec.clear();
  return (flags.f_flag & ST_RDONLY) != 0;
}

}  // namespace

std::optional<bool> is_read_only_volume(const std::filesystem::path& path, std::error_code& ec) {
  // The function is copied under the lock and called after it, so a slow volume does not hold up
  // other callers.
  read_only_volume_query query;
  {
    std::lock_guard lock(query_mutex);
    query = installed_query();
  }
  return query ? query(path, ec) : query_statvfs(path, ec);
}

void set_read_only_volume_query(read_only_volume_query query) {
  std::lock_guard lock(query_mutex);
  installed_query() = std::move(query);
}

}  // namespace quillomat::platform
