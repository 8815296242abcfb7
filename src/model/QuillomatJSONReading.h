#pragma once
// Member access for the JSON record readers. Every failure throws a standard exception with
// a text naming the member, which the reader catches, logs and turns into an empty result.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "foundation/DateUtilsTimePoint.h"

namespace quillomat::internal {

inline std::string_view json_view(const boost::json::string& s) { return {s.data(), s.size()}; }

// Throws std::invalid_argument unless the value is an object.
const boost::json::object& json_object_or_throw(const boost::json::value& value);
// Null when absent.
const boost::json::value* json_member(const boost::json::object& object, std::string_view key);
// Throws std::invalid_argument when absent or not a string.
std::string_view json_required_string(const boost::json::object& object, std::string_view key);
// Nothing when absent; throws std::invalid_argument when present and not a string.
std::optional<std::string_view> json_optional_string(const boost::json::object& object, std::string_view key);

// True for a time the text form of time stamps can be written in (1969-12-31T12:00:00Z up to
// the end of 3001-01-19T21:59:59Z). A record holding another time would make every writer
// of it fail, so the readers refuse such times.
bool is_writable_time_point(time_point t);
// RFC 3339 text to a time point; throws std::invalid_argument for text that does not parse
// or a time outside the writable range.
time_point read_json_time_stamp(std::string_view text);

// The value in the JSON library's compact serialisation.
std::string json_compact_text(const boost::json::value& value);

}  // namespace quillomat::internal
