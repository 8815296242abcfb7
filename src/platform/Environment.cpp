#include "platform/Environment.h"

#include <cstdlib>
#include <mutex>

namespace quillomat::platform {

namespace {

// getenv's pointer is invalidated by a later setenv of the same name, and glibc's setenv is
// not safe beside getenv, so reads share and writes exclude one lock.
std::shared_mutex& environment_mutex() {
  static std::shared_mutex m;
  return m;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  std::shared_lock lock(environment_mutex());
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool set_env(const char* name, const char* value) {
  std::unique_lock lock(environment_mutex());
  if (*value == '\0') return unsetenv(name) == 0;
  return setenv(name, value, 1) == 0;
}

std::shared_lock<std::shared_mutex> environment_read_lock() { return std::shared_lock(environment_mutex()); }

}  // namespace quillomat::platform
