#pragma once
// The process environment. Names and values are bytes (UTF-8 on this system).

#include <optional>
#include <shared_mutex>
#include <string>

namespace quillomat::platform {

// The value, or nothing when the variable is unset.
std::optional<std::string> get_env(const char* name);
// Sets the variable; an empty value removes it. False when the system refused.
bool set_env(const char* name, const char* value);

// Held around calls into libraries that read the environment themselves (the zone loader
// reads TZDIR), so they never run beside set_env. Not to be held across get_env or set_env.
std::shared_lock<std::shared_mutex> environment_read_lock();

}  // namespace quillomat::platform
