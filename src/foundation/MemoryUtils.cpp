#include "foundation/MemoryUtils.h"

#include <mutex>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "foundation/Logger.h"
#include "platform/Environment.h"
#include "platform/ProcessMemory.h"

namespace quillomat {

namespace {

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) * 9.5367431640625e-7; }

double mib_change(std::uint64_t now, std::uint64_t before) {
  // Subtract in double: the figures are unsigned and may shrink.
  return mib(now) - mib(before);
}

}  // namespace

namespace internal {

std::string memory_usage_begin_text(const std::string& label, std::uint64_t current, std::uint64_t peak) {
  return fmt::format("memory usage begin {}: current {:.2f} MiB, peak {:.2f} MiB", label, mib(current), mib(peak));
}

std::string memory_usage_end_text(const std::string& label, std::uint64_t current, std::uint64_t current_before,
                                  std::uint64_t peak, std::uint64_t peak_before) {
  return fmt::format("memory usage end {}: current {:.2f} ({:+.2f}) MiB, peak {:.2f} ({:+.2f}) MiB", label,
                     mib(current), mib_change(current, current_before), mib(peak), mib_change(peak, peak_before));
}

}  // namespace internal

memory_usage_logger::memory_usage_logger(std::string label)
    : label_(std::move(label)), working_set_(0), peak_working_set_(0) {
  const auto memory = platform::read_process_memory();
  working_set_ = memory.working_set;
  peak_working_set_ = memory.peak_working_set;
  QLOG_DEBUG("{}", internal::memory_usage_begin_text(label_, working_set_, peak_working_set_));
}

memory_usage_logger::~memory_usage_logger() {
  const auto memory = platform::read_process_memory();
  QLOG_DEBUG("{}", internal::memory_usage_end_text(label_, memory.working_set, working_set_,
                                                   memory.peak_working_set, peak_working_set_));
}

std::uint64_t get_working_set_size() { return platform::read_process_memory().working_set; }

std::uint64_t get_peak_working_set_size() { return platform::read_process_memory().peak_working_set; }

std::string get_environment_variable(const char* name) {
  if (name == nullptr || *name == '\0') return {};
  return platform::get_env(name).value_or(std::string{});
}

void set_environment_variable(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || *name == '\0') return;
  (void)platform::set_env(name, value);
}

std::int64_t random_int(std::int64_t lo, std::int64_t hi) {
  if (lo == hi) return lo;
  // A distribution with lo > hi is undefined; a caller computing "count - 1" of an empty
  // list would hit that, so take the bounds in either order.
  if (lo > hi) std::swap(lo, hi);
  struct shared_engine {
    std::mutex mutex;
    std::mt19937 engine{std::random_device{}()};
  };
  static shared_engine shared;
  std::uniform_int_distribution<std::int64_t> distribution(lo, hi);
  std::lock_guard lock(shared.mutex);
  return distribution(shared.engine);
}

}  // namespace quillomat
