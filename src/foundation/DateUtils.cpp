#include "foundation/DateUtils.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <absl/time/time.h>
#include <boost/regex.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "foundation/Logger.h"

namespace quillomat {

namespace {

// The range the broken-down UTC conversion accepts.
constexpr std::int64_t min_utc_seconds = -43'200;
constexpr std::int64_t max_utc_seconds = 32'536'850'399;

struct split_time {
  std::int64_t seconds;   // floor of the tick count in seconds
  std::int64_t fraction;  // ticks past that second, 0 .. ticks_per_second - 1
};

split_time split(time_point t) {
  std::int64_t count = to_ticks(t);
  std::int64_t seconds = count / ticks_per_second;
  std::int64_t fraction = count % ticks_per_second;
  if (fraction < 0) {
    fraction += ticks_per_second;
    --seconds;
  }
  return {seconds, fraction};
}

std::tm utc_tm(std::int64_t seconds) {
  if (seconds < min_utc_seconds || seconds > max_utc_seconds) {
    throw fmt::format_error("time_t value out of range");
  }
  std::time_t value = static_cast<std::time_t>(seconds);
  std::tm out{};
  if (gmtime_r(&value, &out) == nullptr) throw fmt::format_error("time_t value out of range");
  return out;
}

absl::string_view to_absl(std::string_view text) { return {text.data(), text.size()}; }

// The seconds a time point can hold without overflowing its tick count.
constexpr std::int64_t min_tick_seconds = std::numeric_limits<std::int64_t>::min() / ticks_per_second;
constexpr std::int64_t max_tick_seconds = std::numeric_limits<std::int64_t>::max() / ticks_per_second - 1;

// Parses with abseil and converts to ticks, rounding toward negative infinity. Logs failures.
std::optional<time_point> parse_time(const char* format, std::string_view text) {
  absl::Time parsed;
  std::string error;
  // The parser reads a C string: it would stop at a NUL and accept what comes before.
  if (text.find('\0') != std::string_view::npos) {
    error = "embedded NUL character";
  } else if (absl::ParseTime(format, to_absl(text), absl::UTCTimeZone(), &parsed, &error)) {
    std::int64_t seconds = absl::ToUnixSeconds(parsed);  // floor
    if (seconds >= min_tick_seconds && seconds <= max_tick_seconds) {
      absl::Duration rest = parsed - absl::FromUnixSeconds(seconds);  // [0, 1 s)
      std::int64_t ticks = absl::ToInt64Nanoseconds(rest) / 100;
      return from_ticks(seconds * ticks_per_second + ticks);
    }
    error = "time out of range";
  }
  QLOG_ERROR("failed to parse time '{}': {}", text, error);
  return std::nullopt;
}

constexpr const char* iso_format = "%Y-%m-%d%ET%H:%M:%E*S%Ez";
constexpr const char* backup_format = "%Y-%m-%dT%H-%M-%SZ";

}  // namespace

std::string to_utc_iso_time_stamp_str(time_point t) {
  auto [seconds, fraction] = split(t);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", utc_tm(seconds), fraction / ticks_per_millisecond);
}

std::string to_utc_iso_time_stamp_str_us(time_point t) {
  auto [seconds, fraction] = split(t);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z", utc_tm(seconds), fraction / 10);
}

std::string file_time_to_utc_iso_time_stamp_str(std::filesystem::file_time_type t) {
  // The file clock has its own epoch; move by the offset of the two epochs in whole
  // seconds so that no intermediate value leaves the range of either duration.
  using std::chrono::file_clock;
  const auto offset = file_clock::to_sys(std::chrono::file_time<std::chrono::seconds>{}).time_since_epoch();
  const ticks since_file_epoch = std::chrono::floor<ticks>(t.time_since_epoch());
  return to_utc_iso_time_stamp_str(time_point{since_file_epoch + std::chrono::duration_cast<ticks>(offset)});
}

std::string to_utc_backup_time_stamp_str(time_point t) {
  return fmt::format("{:%Y-%m-%dT%H-%M-%S}Z", utc_tm(split(t).seconds));
}

std::string to_epoch_milliseconds_str(time_point t) {
  // Integer division rounds toward zero.
  return fmt::format("{}", to_ticks(t) / ticks_per_millisecond);
}

time_point from_utc_iso_time_stamp_str(std::string_view text) {
  if (auto parsed = parse_time(iso_format, text)) return *parsed;
  throw std::invalid_argument(fmt::format("invalid ISO timestamp {}", text));
}

std::optional<time_point> from_utc_iso_time_stamp_str(std::string_view text, const std::nothrow_t&) {
  return parse_time(iso_format, text);
}

time_point from_utc_backup_time_stamp_str(std::string_view text) {
  if (auto parsed = parse_time(backup_format, text)) return *parsed;
  throw std::invalid_argument(fmt::format("invalid backup timestamp {}", text));
}

bool is_utc_iso_time_stamp_str(std::string_view text) {
  static const boost::regex pattern(
      R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]{1,9})?Z$)", boost::regex::perl);
  return boost::regex_match(text.begin(), text.end(), pattern);
}

std::tm to_local_tm(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::time_t tm_to_time_t(const std::tm& t) {
  std::tm copy = t;
  return std::mktime(&copy);
}

}  // namespace quillomat
