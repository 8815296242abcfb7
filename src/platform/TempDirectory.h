#pragma once
// The library's own temporary folder, private to the user running it.

#include <filesystem>
#include <optional>

namespace quillomat::platform {

// The first non-empty of TMPDIR, TMP and TEMP (else /tmp), joined with "Quillomat-<uid>",
// created with mode 0700 when missing. Nothing when it cannot be made, or when what is there
// is a symbolic link, not a directory, owned by another user or open to group or others:
// another user could then read or plant what the library writes there.
std::optional<std::filesystem::path> user_temp_directory();

}  // namespace quillomat::platform
