#pragma once
// The library's time point: 100-nanosecond ticks since 1970-01-01T00:00:00Z.
// std::chrono::system_clock counts nanoseconds here, which cannot reach the dates up to
// 3001 that time stamps and reference dates need.

#include <chrono>
#include <cstdint>

namespace quillomat {

using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using time_point = std::chrono::time_point<std::chrono::system_clock, ticks>;

inline constexpr std::int64_t ticks_per_second = 10'000'000;
inline constexpr std::int64_t ticks_per_millisecond = 10'000;

// The current time, to the clock's precision in 100 ns ticks.
inline time_point now() { return std::chrono::floor<ticks>(std::chrono::system_clock::now()); }

inline constexpr time_point from_ticks(std::int64_t count) { return time_point{ticks{count}}; }
inline constexpr std::int64_t to_ticks(time_point t) { return t.time_since_epoch().count(); }

// 0 means "unset" (no base time stamp, a statistic without an end).
inline constexpr bool is_zero(time_point t) { return t.time_since_epoch().count() == 0; }

}  // namespace quillomat
