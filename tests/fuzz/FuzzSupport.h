#pragma once
// What the fuzz targets share: a silent log, the input as text, and the checks every verifier
// and reader must pass whatever it is given.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Logger.h"

namespace quillomat::fuzz {

// The log formats every rejected input; at millions of inputs that is most of the time spent.
inline void silence_log() {
  static const bool silenced = [] {
    quillomat::logger().set_level(spdlog::level::off);
    return true;
  }();
  (void)silenced;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A report is empty or ends its last line. (A line may quote the input, line breaks and all.)
inline void check_error_lines(std::string_view errors) {
  if (!errors.empty() && errors.back() != '\n') __builtin_trap();
}

// A broken property of the code under test: stop here, so libFuzzer keeps the input.
inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace quillomat::fuzz
