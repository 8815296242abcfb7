#pragma once
// The name of the system's time zone.

#include <optional>
#include <string>
#include <string_view>

namespace quillomat::platform {

// The zone name of TZ (without a leading ":"; a path names the zone below "zoneinfo/" of it
// or of its link target, as TZ=:/etc/localtime does), else of /etc/timezone, else the path of
// the /etc/localtime link below "zoneinfo/". Read on the first call, once per process
// (thread-safe); nothing when no source names a zone.
const std::optional<std::string>& local_zone_name();

// The same rule over given source contents: TZ's value, the text of /etc/timezone, the
// target of the /etc/localtime link and the target of the link that a TZ path names, each
// nothing when absent.
std::optional<std::string> zone_name_from(const std::optional<std::string>& tz,
                                          const std::optional<std::string>& etc_timezone,
                                          const std::optional<std::string>& localtime_target,
                                          const std::optional<std::string>& tz_link_target = {});

}  // namespace quillomat::platform
