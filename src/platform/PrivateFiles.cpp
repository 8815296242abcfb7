#include "platform/PrivateFiles.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillomat::platform {

namespace {

bool is_private(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string error_text(int code) { return std::generic_category().message(code); }

// Closes the descriptor when it goes.
struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool is_private_directory(const std::filesystem::path& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0 && is_private(info);
}

private_write_status write_new_private_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view text, std::string* error) {
  const auto fail = [error](int code) {
    if (error) *error = error_text(code);
    return private_write_status::failed;
  };
  descriptor dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd < 0) {
    if (errno == ENOENT) return private_write_status::no_folder;
    // ELOOP: the folder is a link; ENOTDIR: it is something else.
    if (errno == ELOOP || errno == ENOTDIR) return private_write_status::unsafe_folder;
    return fail(errno);
  }
  struct stat info {};
  if (::fstat(dir.fd, &info) != 0) return fail(errno);
  if (!is_private(info)) return private_write_status::unsafe_folder;
  const std::string file_name(name);
  descriptor file;
  file.fd = ::openat(dir.fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file.fd < 0) {
    if (errno == EEXIST) return private_write_status::exists;
    return fail(errno);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return fail(errno);
  return private_write_status::written;
}

}  // namespace quillomat::platform
