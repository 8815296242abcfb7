#pragma once
// Process helpers: memory-use logging around long operations, environment variables and a
// shared random number source.

#include <cstdint>
#include <string>

namespace quillomat {

// Logs the working set and its peak at debug level when made and again, with the changes,
// when it goes.
class memory_usage_logger {
 public:
  explicit memory_usage_logger(std::string label);
  ~memory_usage_logger();
  memory_usage_logger(const memory_usage_logger&) = delete;
  memory_usage_logger& operator=(const memory_usage_logger&) = delete;

 private:
  std::string label_;
  std::uint64_t working_set_;
  std::uint64_t peak_working_set_;
};

// Resident bytes of this process now, and the most it has held; 0 when unknown.
std::uint64_t get_working_set_size();
std::uint64_t get_peak_working_set_size();

// The value; empty when the variable is unset or empty, or the name is null.
std::string get_environment_variable(const char* name);
// Does nothing for a null name or value or an empty name; an empty value removes the variable.
void set_environment_variable(const char* name, const char* value);

// A uniformly distributed value in [lo, hi], both included, from one engine shared by all
// threads. Bounds given in the wrong order are swapped.
std::int64_t random_int(std::int64_t lo, std::int64_t hi);

namespace internal {

// The two log texts of memory_usage_logger, figures in bytes.
std::string memory_usage_begin_text(const std::string& label, std::uint64_t current, std::uint64_t peak);
std::string memory_usage_end_text(const std::string& label, std::uint64_t current, std::uint64_t current_before,
                                  std::uint64_t peak, std::uint64_t peak_before);

}  // namespace internal

}  // namespace quillomat
