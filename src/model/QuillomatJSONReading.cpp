/*
 * Narrows parsed JSON to the kind a record reader expects, throwing with the member's key and
 * actual kind when it does not match. Objects, members and strings are handed back as references,
 * pointers or views into the caller's document, so that document must outlive them, unchanged.
 */
#include "model/QuillomatJSONReading.h"

#include <stdexcept>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "foundation/DateUtils.h"
#include "model/QuillomatJSONChecks.h"

namespace quillomat::internal {

const boost::json::object& json_object_or_throw(const boost::json::value& value) {
  if (const boost::json::object* object = value.if_object()) return *object;
  throw std::invalid_argument(fmt::format("JSON value is not an object but {}", json_kind_name(value)));
}

const boost::json::value* json_member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(boost::json::string_view(key.data(), key.size()));
}

std::string_view json_required_string(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = json_member(object, key);
  if (v == nullptr) throw std::invalid_argument(fmt::format("missing string member \"{}\"", key));
  if (!v->is_string()) {
    throw std::invalid_argument(fmt::format("member \"{}\" is not a string but {}", key, json_kind_name(*v)));
  }
  return json_view(v->get_string());
}

std::optional<std::string_view> json_optional_string(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = json_member(object, key);
  // Only a missing key counts as absent: {"a": null} finds a value of kind null, which is not a
  // string, and so throws.
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    throw std::invalid_argument(fmt::format("member \"{}\" is not a string but {}", key, json_kind_name(*v)));
  }
  return json_view(v->get_string());
}

bool is_writable_time_point(time_point t) {
  // Both bounds are parsed once, on the first call, and kept for later ones.
  static const time_point first = from_utc_iso_time_stamp_str("1969-12-31T12:00:00Z");
  static const time_point end = from_utc_iso_time_stamp_str("3001-01-19T22:00:00Z");
  // Half-open range: 3001-01-19T21:59:59Z passes, 22:00:00Z on that day does not.
  return t >= first && t < end;
}

time_point read_json_time_stamp(std::string_view text) {
  const time_point t = from_utc_iso_time_stamp_str(text);
  // Text can parse and still be refused here, such as 1969-12-31T11:59:59Z, one second before the
  // first writable time.
  if (!is_writable_time_point(t)) throw std::invalid_argument(fmt::format("ISO timestamp {} out of range", text));
  return t;
}

std::string json_compact_text(const boost::json::value& value) { return boost::json::serialize(value); }

}  // namespace quillomat::internal
