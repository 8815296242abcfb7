/*
 * Makes the folder first and checks it afterwards, whether it is new or was there already, so a
 * folder left by an earlier run passes the same tests.
 */
#include "platform/TempDirectory.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"

namespace quillomat::platform {

namespace {

std::filesystem::path temp_base() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const auto value = get_env(name);
    if (value && !value->empty()) return std::filesystem::path(*value);
  }
  return std::filesystem::path("/tmp");
}

}  // namespace

std::optional<std::filesystem::path> user_temp_directory() {
  const uid_t uid = ::getuid();
  const std::filesystem::path folder = temp_base() / ("Quillomat-" + std::to_string(uid));
  // EEXIST is no failure: the checks below decide about the existing entry.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  // lstat: a link planted under our name must not lead our files elsewhere.
  if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
  // 077 covers the group's and others' bits: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) return std::nullopt;
  return folder;
}

}  // namespace quillomat::platform
