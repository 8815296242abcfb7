#include "model/QuillomatJSONStats.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

namespace {

std::uint64_t read_count(const boost::json::object& object) {
  const boost::json::value* v = internal::json_member(object, "expansion_count");
  if (v == nullptr) throw std::invalid_argument("missing member \"expansion_count\"");
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  if (v->is_double()) {
    const double d = v->get_double();
    // 2^64 itself is out of range; the comparison is exact in double.
    if (d >= 0.0 && d < 18446744073709551616.0 && std::trunc(d) == d) return static_cast<std::uint64_t>(d);
  }
  throw std::invalid_argument(
      fmt::format("\"expansion_count\" is no unsigned 64-bit integer: {}", internal::json_compact_text(*v)));
}

}  // namespace

std::optional<QuillomatStats> stats_from_json_value(const boost::json::value& value) {
  try {
    const boost::json::object& object = internal::json_object_or_throw(value);
    QuillomatStats stats;
    stats.host_uuid = uuid_from_str(internal::json_required_string(object, "host_uuid"));
    stats.rule_uuid = uuid_from_str(internal::json_required_string(object, "rule_uuid"));
    stats.rule_timestamp = internal::read_json_time_stamp(internal::json_required_string(object, "rule_timestamp"));
    stats.begin_timestamp = internal::read_json_time_stamp(internal::json_required_string(object, "begin_timestamp"));
    stats.end_timestamp = internal::read_json_time_stamp(internal::json_required_string(object, "end_timestamp"));
    stats.expansion_count = read_count(object);
    return stats;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatStats from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

std::string verify_stats_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map&) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  std::string errors;
  errors += internal::expect_uuid_properties(*object, path, {"rule_uuid", "host_uuid"});
  errors += internal::expect_stored_timestamp_properties(*object, path, {"begin_timestamp", "end_timestamp", "rule_timestamp"});
  if (std::string count = internal::expect_integer_properties(*object, path, {"expansion_count"}); !count.empty()) {
    errors += count;
  } else if (const boost::json::value& v = object->at("expansion_count"); v.is_int64() ? v.get_int64() < 0 : true) {
    // The table keeps a count from 0 to 2^63 - 1.
    errors += fmt::format("{}/expansion_count count from 0 to 2^63 - 1 expected but is: {}\n", path,
                          internal::json_compact_text(v));
  }
  return errors;
}

namespace internal {

boost::json::value stats_to_json_value(const QuillomatStats& stats, boost::json::storage_ptr storage) {
  boost::json::object object(std::move(storage));
  object.reserve(6);
  object.emplace("host_uuid", to_string(stats.host_uuid));
  object.emplace("rule_uuid", to_string(stats.rule_uuid));
  object.emplace("rule_timestamp", to_utc_iso_time_stamp_str(stats.rule_timestamp));
  object.emplace("begin_timestamp", to_utc_iso_time_stamp_str(stats.begin_timestamp));
  object.emplace("end_timestamp", to_utc_iso_time_stamp_str(stats.end_timestamp));
  object.emplace("expansion_count", stats.expansion_count);
  return boost::json::value(std::move(object));
}

}  // namespace internal
}  // namespace quillomat
