#pragma once
// Time stamps: the text forms in which they enter and leave the library, database
// milliseconds, and the C runtime's local-time conversions.

#include <ctime>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DateUtilsTimePoint.h"

namespace quillomat {

// "2024-05-06T07:08:09.123Z": UTC, milliseconds truncated. Throws fmt::format_error
// "time_t value out of range" outside 1969-12-31T12:00:00Z .. 3001-01-19T21:59:59Z.
std::string to_utc_iso_time_stamp_str(time_point t);
// "2024-05-06T07:08:09.123456Z": the same with microseconds.
std::string to_utc_iso_time_stamp_str_us(time_point t);
// A file's modification time as the millisecond text.
std::string file_time_to_utc_iso_time_stamp_str(std::filesystem::file_time_type t);
// "2024-05-06T07-08-09Z": safe as a folder name.
std::string to_utc_backup_time_stamp_str(time_point t);
// Decimal milliseconds since 1970, rounded toward zero: the database form. Never throws.
std::string to_epoch_milliseconds_str(time_point t);

// RFC 3339 date and time ("Z" or a numeric offset, fraction of any length, digits past the
// seventh dropped); the whole text, a NUL included, must be the time stamp. Logs and throws
// std::invalid_argument "invalid ISO timestamp <text>".
time_point from_utc_iso_time_stamp_str(std::string_view text);
// The same without throwing: logs and returns nothing.
std::optional<time_point> from_utc_iso_time_stamp_str(std::string_view text, const std::nothrow_t&);
// Reads what to_utc_backup_time_stamp_str writes. Logs and throws std::invalid_argument
// "invalid backup timestamp <text>".
time_point from_utc_backup_time_stamp_str(std::string_view text);
// The strict syntax of the millisecond text (any fraction of 1 to 9 digits, "Z" only).
// Does not check that the date exists.
bool is_utc_iso_time_stamp_str(std::string_view text);

// Records compare by strictly newer time stamp and the databases keep milliseconds, so a
// time stamp that is to be stored must already be whole milliseconds, or the version read
// back would differ from the one held in memory.
inline constexpr time_point truncate_to_milliseconds(time_point t) {
  std::int64_t count = to_ticks(t);
  std::int64_t rest = count % ticks_per_millisecond;
  if (rest < 0) rest += ticks_per_millisecond;
  return from_ticks(count - rest);
}
// The current time in whole milliseconds: the time stamp of a new record version.
inline time_point now_ms() { return truncate_to_milliseconds(now()); }
// The time point of a database column's milliseconds. Columns come from other hosts'
// databases too: a value beyond the tick range (about 29,000 years) saturates to the
// farthest whole millisecond instead of overflowing.
inline constexpr time_point from_epoch_milliseconds(std::int64_t ms) {
  constexpr std::int64_t max_ms = std::numeric_limits<std::int64_t>::max() / ticks_per_millisecond;
  constexpr std::int64_t min_ms = std::numeric_limits<std::int64_t>::min() / ticks_per_millisecond;
  return from_ticks((ms > max_ms ? max_ms : ms < min_ms ? min_ms : ms) * ticks_per_millisecond);
}

// Local broken-down time of the C runtime (zero-initialised first).
std::tm to_local_tm(std::time_t t);
// mktime of a copy of the argument (the caller's value is not normalised); -1 on failure.
// The daylight-saving flag is taken as given: a caller that replaced date or time fields
// sets it to -1 first so the runtime decides.
std::time_t tm_to_time_t(const std::tm& t);

}  // namespace quillomat
