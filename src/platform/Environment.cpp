#include "platform/Environment.h"

#include <cstdlib>
#include <mutex>

namespace quillomat::platform {

namespace {

// getenv's pointer is invalidated by a later setenv of the same name, so our own reads
// copy under the same lock as our writes.
std::mutex& environment_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  std::lock_guard lock(environment_mutex());
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool set_env(const char* name, const char* value) {
  std::lock_guard lock(environment_mutex());
  if (*value == '\0') return unsetenv(name) == 0;
  return setenv(name, value, 1) == 0;
}

}  // namespace quillomat::platform
