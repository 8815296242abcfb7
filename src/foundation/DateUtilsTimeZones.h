#pragma once
// Time zones named loosely by users, the process's local zone, and the parsers of the
// reference date, time and delta arguments of templates.

#include <ctime>
#include <optional>
#include <set>
#include <string_view>

#include <absl/time/time.h>

namespace quillomat {

// Every zone and link name of the time-zone database (no posix/ or right/ variants),
// sorted byte-wise. Built when the library is loaded and only read afterwards.
extern const std::set<std::string_view> time_zone_names;

// The system's zone, determined and loaded on the first call; UTC when that fails.
absl::TimeZone local_time_zone();

// The zone of the name; else the first known name (in sorted order) that contains the
// name with blanks made underscores; else, with a warning, the local zone. Never fails.
// Only names inside the zone database are loaded: absolute paths and ".." are refused.
absl::TimeZone lookup_time_zone(std::string_view name);

// "YYYY-MM-DD", any field "*" (white space around allowed): year, month and day in the
// broken-down convention, -1 for "*" and for the time fields. Month clamped to 1..12,
// day to 1..31. Nothing, with a warning, for other text.
std::optional<std::tm> parse_reference_date(std::string_view text);
// "HH:MM" or "HH:MM:SS", any field "*": hour (0..24), minute (0..59), second (0..60),
// -1 for "*", absent seconds and the date fields. Nothing, with a warning, for other text.
std::optional<std::tm> parse_reference_time(std::string_view text);
// A decimal number with at most one sign ("+" or "-"), no exponent; nothing, with a warning, when the
// text is empty, not a finite number or has characters after it.
std::optional<double> parse_reference_delta_argument(std::string_view text);

// Puts the fields of a parsed reference date or time that are not -1 into a local
// broken-down time. When any field changed the daylight-saving flag becomes -1, so mktime
// decides it for the new date instead of keeping the old date's season (an hour off).
// Returns whether anything changed.
bool apply_reference_fields(std::tm& local, const std::tm& fields);

namespace internal {

// False for names that could make the zone loader open a file outside the zone database:
// absolute paths, "." and ".." components, "file:" names, "localtime" and embedded NULs.
bool is_zone_database_name(std::string_view name);

}  // namespace internal

}  // namespace quillomat
