#pragma once
// Files only the running user can read, in folders only that user can change: what the
// library writes for diagnosis may hold the user's texts, and a folder that someone else
// made or can write to would hand them over.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillomat::platform {

enum class private_write_status {
  written,
  // The folder is missing.
  no_folder,
  // The folder is a link, no directory, another user's, or open to group or others for writing.
  unsafe_folder,
  // A file of that name is there already.
  exists,
  failed,
};

// True when the path itself (a link is not followed) is a directory owned by the user and
// writable by nobody else.
bool is_private_directory(const std::filesystem::path& path);

// Creates folder/name new (never an existing file, never through a link) with mode 0600 and
// writes the text. The folder is checked as is_private_directory does, on the folder opened
// for the write, so a swap after the check does not count. error gets the system's text for
// failed.
private_write_status write_new_private_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view text, std::string* error = nullptr);

}  // namespace quillomat::platform
