#include "platform/LocalTimeZone.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/Environment.h"

namespace quillomat::platform {

namespace {

constexpr std::string_view blanks = " \t\r\n";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The zone name of a path into a zoneinfo tree ("/usr/share/zoneinfo/posix/Europe/Rome"
// names Europe/Rome); nothing for a path outside one.
std::optional<std::string> name_below_zoneinfo(std::string_view path) {
  constexpr std::string_view marker = "zoneinfo/";
  const auto at = path.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(at + marker.size());
  for (std::string_view variant : {"posix/", "right/"}) {
    if (name.substr(0, variant.size()) == variant) name.remove_prefix(variant.size());
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> read_first_line(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  return line;
}

// TZ without the leading ":" that marks an implementation-defined value.
std::string_view tz_value(std::string_view tz) {
  if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
  return tz;
}

std::optional<std::string> read_link(const char* path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

}  // namespace

std::optional<std::string> zone_name_from(const std::optional<std::string>& tz,
                                          const std::optional<std::string>& etc_timezone,
                                          const std::optional<std::string>& localtime_target,
                                          const std::optional<std::string>& tz_link_target) {
  if (tz) {
    std::string_view value = tz_value(*tz);
    // The C runtime reads an empty TZ as UTC.
    if (value.empty()) return std::string("UTC");
    if (value.front() == '/') {
      if (auto name = name_below_zoneinfo(value)) return name;
      return tz_link_target ? name_below_zoneinfo(*tz_link_target) : std::nullopt;
    }
    return std::string(value);
  }
  if (etc_timezone) {
    std::string_view name = trim(*etc_timezone);
    if (!name.empty()) return std::string(name);
  }
  if (localtime_target) return name_below_zoneinfo(*localtime_target);
  return std::nullopt;
}

const std::optional<std::string>& local_zone_name() {
  static std::once_flag once;
  static std::optional<std::string> name;
  std::call_once(once, [] {
    const auto tz = get_env("TZ");
    std::optional<std::string> tz_link_target;
    if (tz) {
      const std::string path(tz_value(*tz));
      if (!path.empty() && path.front() == '/') tz_link_target = read_link(path.c_str());
    }
    name = zone_name_from(tz, tz ? std::nullopt : read_first_line("/etc/timezone"),
                          tz ? std::nullopt : read_link("/etc/localtime"), tz_link_target);
  });
  return name;
}

}  // namespace quillomat::platform
