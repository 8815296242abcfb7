#pragma once
// Whether a folder lies on a volume mounted read-only.

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace quillomat::platform {

// True for a read-only volume, false for a writable one; nothing when the volume's flags
// cannot be read (the error in ec).
std::optional<bool> is_read_only_volume(const std::filesystem::path& path, std::error_code& ec);

// Tests put in their own answer; an empty function restores the volume query.
using read_only_volume_query = std::function<std::optional<bool>(const std::filesystem::path&, std::error_code&)>;
void set_read_only_volume_query(read_only_volume_query query);

}  // namespace quillomat::platform
