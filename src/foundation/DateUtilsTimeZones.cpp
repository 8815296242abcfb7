#include "foundation/DateUtilsTimeZones.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <unistd.h>

#include <boost/regex.hpp>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "platform/Environment.h"
#include "platform/LocalTimeZone.h"

namespace quillomat {

const std::set<std::string_view> time_zone_names = {
#include "foundation/DateUtilsTimeZoneNames.inc"
};

namespace {

// The loader keeps a zone it could not read as UTC for the rest of the process. A zone whose
// file is missing now (TZDIR naming a folder that has gone, or a release that lacks it) is
// therefore not handed to it, so a later load from a good folder still finds the zone.
bool zone_file_missing(const std::string& name) {
  // Neither reads a file.
  if (name == "UTC" || name.starts_with("Fixed/")) return false;
  const std::optional<std::string> tzdir = platform::get_env("TZDIR");
  const std::string folder = tzdir && !tzdir->empty() ? *tzdir : std::string("/usr/share/zoneinfo");
  return ::access((folder + "/" + name).c_str(), R_OK) != 0;
}

// The loader reads TZDIR on the first load of each zone; initialisation may be setting it.
bool load_zone(const std::string& name, absl::TimeZone* zone) {
  if (zone_file_missing(name)) return false;
  const auto lock = platform::environment_read_lock();
  return absl::LoadTimeZone(name, zone);
}

absl::TimeZone load_local_time_zone() {
  absl::TimeZone zone;  // UTC
  const auto& name = platform::local_zone_name();
  if (!name) return zone;
  if (!load_zone(*name, &zone)) {
    QLOG_WARN("LoadTimeZone failed for current zone '{}', using default UTC", *name);
    zone = absl::UTCTimeZone();
  }
  return zone;
}

using view_match = boost::match_results<std::string_view::const_iterator>;

// -1 for "*" or an absent group, else the digits clamped to [lo, hi].
int field(const view_match& m, int group, int lo, int hi) {
  if (!m[group].matched || *m[group].first == '*') return -1;
  int value = 0;
  for (auto it = m[group].first; it != m[group].second; ++it) value = value * 10 + (*it - '0');
  return std::clamp(value, lo, hi);
}

}  // namespace

namespace internal {

bool is_zone_database_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  // "." components reach the same files by other names ("./localtime").
  for (std::size_t begin = 0; begin <= name.size();) {
    const std::size_t end = std::min(name.find('/', begin), name.size());
    if (name.substr(begin, end - begin) == ".") return false;
    begin = end + 1;
  }
  // The zone loader reads "file:<path>" and "localtime" from wherever they point.
  if (name.substr(0, 5) == "file:" || name == "localtime") return false;
  return true;
}

}  // namespace internal

absl::TimeZone local_time_zone() {
  static const absl::TimeZone zone = load_local_time_zone();
  return zone;
}

absl::TimeZone lookup_time_zone(std::string_view name) {
  const absl::TimeZone local = local_time_zone();
  if (!name.empty()) {
    if (name == local.name()) return local;
    absl::TimeZone zone;
    if (internal::is_zone_database_name(name) && load_zone(std::string(name), &zone)) return zone;
    // Loosely named: "New York" finds America/New_York. Only known names are loaded here.
    const std::string wanted = replace_all(std::string(name), " ", "_");
    auto found = std::find_if(time_zone_names.begin(), time_zone_names.end(),
                              [&](std::string_view known) { return known.find(wanted) != std::string_view::npos; });
    if (found != time_zone_names.end() && load_zone(std::string(*found), &zone)) return zone;
  }
  QLOG_WARN("using default time zone '{}'", local.name());
  return local;
}

std::optional<std::tm> parse_reference_date(std::string_view text) {
  static const boost::regex pattern(R"(^\s*([0-9]{4}|\*)-([0-9]{2}|\*)-([0-9]{2}|\*)\s*$)", boost::regex::perl);
  view_match m;
  if (!boost::regex_match(text.begin(), text.end(), m, pattern)) {
    QLOG_WARN("unparseable reference date string: '{}'", text);
    return std::nullopt;
  }
  std::tm out{};
  const int year = field(m, 1, 0, 9999);
  out.tm_year = year < 0 ? -1 : year - 1900;
  const int month = field(m, 2, 1, 12);
  out.tm_mon = month < 0 ? -1 : month - 1;
  out.tm_mday = field(m, 3, 1, 31);
  out.tm_hour = out.tm_min = out.tm_sec = -1;
  return out;
}

std::optional<std::tm> parse_reference_time(std::string_view text) {
  static const boost::regex pattern(R"(^\s*([0-9]{2}|\*):([0-9]{2}|\*)(?::([0-9]{2}|\*))?\s*$)",
                                    boost::regex::perl);
  view_match m;
  if (!boost::regex_match(text.begin(), text.end(), m, pattern)) {
    QLOG_WARN("unparseable reference time string: '{}'", text);
    return std::nullopt;
  }
  std::tm out{};
  out.tm_hour = field(m, 1, 0, 24);
  out.tm_min = field(m, 2, 0, 59);
  out.tm_sec = field(m, 3, 0, 60);
  out.tm_mday = out.tm_mon = out.tm_year = -1;
  return out;
}

std::optional<double> parse_reference_delta_argument(std::string_view text) {
  if (text.empty()) {
    QLOG_WARN("empty reference delta string");
    return std::nullopt;
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    // One sign at most: "+-1" is no number.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      QLOG_WARN("extract '{}' as floating point conversion error: {}", text,
                std::make_error_code(std::errc::invalid_argument).message());
      return std::nullopt;
    }
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // "inf" and "nan" are no decimal numbers, and the caller turns the sum into whole seconds.
  if (ec == std::errc{} && !std::isfinite(value)) ec = std::errc::invalid_argument;
  if (ec != std::errc{}) {
    QLOG_WARN("extract '{}' as floating point conversion error: {}", text, std::make_error_code(ec).message());
    return std::nullopt;
  }
  if (end != text.data() + text.size()) {
    QLOG_WARN("ignore '{}' as floating point unmatched suffix: {}", text,
              std::string_view(end, static_cast<std::size_t>(text.data() + text.size() - end)));
    return std::nullopt;
  }
  return value;
}

bool apply_reference_fields(std::tm& local, const std::tm& fields) {
  bool changed = false;
  auto take = [&](int std::tm::*member) {
    if (fields.*member != -1) {
      local.*member = fields.*member;
      changed = true;
    }
  };
  take(&std::tm::tm_year);
  take(&std::tm::tm_mon);
  take(&std::tm::tm_mday);
  take(&std::tm::tm_hour);
  take(&std::tm::tm_min);
  take(&std::tm::tm_sec);
  if (changed) local.tm_isdst = -1;
  return changed;
}

}  // namespace quillomat
