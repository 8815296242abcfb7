#pragma once
// Member access of the rule, set, subscription and document readers beyond the string
// readers of QuillomatJSONReading.h, and the finiteness check of the verifiers. Every reader
// failure throws a standard exception naming the member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatJSONChecks.h"

namespace quillomat::internal {

// Nothing when absent; throws when present and not a boolean.
std::optional<bool> json_optional_bool(const boost::json::object& object, std::string_view key);
// Nothing when absent; throws when present and not an array / an object.
const boost::json::array* json_optional_array(const boost::json::object& object, std::string_view key);
const boost::json::object* json_optional_object(const boost::json::object& object, std::string_view key);
// Throws when absent or not an array / an object.
const boost::json::array& json_required_array(const boost::json::object& object, std::string_view key);

// Any JSON number as double; throws for another kind and for a value that is not finite
// (the parser reads 1e400 as infinity, which no writer could put back).
double json_finite_double(const boost::json::value& value, std::string_view key);
// A whole number from 0 to 2^32 - 1 (2.0 reads as 2); throws otherwise.
std::uint32_t json_exact_uint32(const boost::json::value& value, std::string_view key);
std::uint32_t json_required_uint32(const boost::json::object& object, std::string_view key);

// A finite number for a rank written back as a JSON double: infinities and NaN become the
// largest finite value of their sign (NaN: the largest), where they sort the same.
double json_writable_rank(double rank);

// expect_optional_number_properties, then for every present number a line
// "{path}/{name} finite number expected but is: {text}\n" when it is not finite.
std::string expect_optional_finite_number_properties(const boost::json::object& object, std::string_view path,
                                                     property_names names);

// expect_optional_finite_number_properties, then
// "{path}/{name} non-negative number expected but is: {text}\n" for a number below 0, which
// the tables refuse for a rank.
std::string expect_optional_rank_properties(const boost::json::object& object, std::string_view path,
                                            property_names names);

// expect_optional_string_properties, then "{path}/{name} string without NUL expected\n" for
// a text that holds a NUL character: the tables keep these members as SQL text, which cannot
// carry one.
std::string expect_optional_storable_string_properties(const boost::json::object& object, std::string_view path,
                                                       property_names names);

// The integer checks, then for every present integer a line
// "{path}/{name} unsigned 32-bit integer expected but is: {value}\n" when it is below 0 or
// above 2^32 - 1, which the readers of counts and intervals cannot take.
std::string expect_uint32_properties(const boost::json::object& object, std::string_view path, property_names names);
std::string expect_optional_uint32_properties(const boost::json::object& object, std::string_view path,
                                              property_names names);

}  // namespace quillomat::internal
