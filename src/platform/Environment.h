#pragma once
// The process environment. Names and values are bytes (UTF-8 on this system).

#include <optional>
#include <string>

namespace quillomat::platform {

// The value, or nothing when the variable is unset.
std::optional<std::string> get_env(const char* name);
// Sets the variable; an empty value removes it. False when the system refused.
bool set_env(const char* name, const char* value);

}  // namespace quillomat::platform
