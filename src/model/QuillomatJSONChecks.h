#pragma once
// The property checks every JSON verifier is built from. Each check returns the empty text
// when its properties are sound, else exactly one error line ending in "\n" for the first
// property that fails; the lines reach the host word for word. Positions are the path, "/"
// and the property name. The checks only read kinds they have tested first, so no input
// shape makes them throw, and they do not log.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// UUID -> the position at which it was first met. One table per verified document, shared by
// the verifiers of all its records, so a UUID may occur only once in the whole document.
using seen_uuid_map = boost::unordered_flat_map<interned_uuid, std::string, interned_uuid_hash>;

namespace internal {

using property_names = std::initializer_list<std::string_view>;
using word_span = std::span<const std::string_view>;

// The JSON library's name of the value's kind: "null", "bool", "int64", "uint64", "double",
// "string", "array" or "object".
std::string_view json_kind_name(const boost::json::value& value);
// The first word equal to the string's bytes, or words.end().
word_span::iterator json_string_in_list(word_span words, const boost::json::string& s);
// The words as a compact JSON array: ["a","b"].
std::string json_word_list_text(word_span words);

// A time stamp text the verifiers accept: the UTC millisecond syntax ("Z" only), a date and
// time that exist, and a time that the text form can be written back in.
bool is_readable_utc_time_stamp_str(std::string_view text);

// Shape 1: required checks give their "expected" line for a missing property, optional ones
// skip it. A JSON null is present and fails every check but expect_properties and
// expect_optional_object_properties.
std::string expect_properties(const boost::json::object& object, std::string_view path, property_names names);
std::string expect_boolean_properties(const boost::json::object& object, std::string_view path,
                                      property_names names);
std::string expect_optional_boolean_properties(const boost::json::object& object, std::string_view path,
                                               property_names names);
std::string expect_integer_properties(const boost::json::object& object, std::string_view path,
                                      property_names names);
std::string expect_optional_integer_properties(const boost::json::object& object, std::string_view path,
                                               property_names names);
std::string expect_optional_number_properties(const boost::json::object& object, std::string_view path,
                                              property_names names);
std::string expect_object_properties(const boost::json::object& object, std::string_view path,
                                     property_names names);
std::string expect_optional_object_properties(const boost::json::object& object, std::string_view path,
                                              property_names names);
std::string expect_string_properties(const boost::json::object& object, std::string_view path,
                                     property_names names);
std::string expect_optional_string_properties(const boost::json::object& object, std::string_view path,
                                              property_names names);
std::string expect_non_empty_string_properties(const boost::json::object& object, std::string_view path,
                                               property_names names);
// The failed value is printed with its first 100 bytes only (cut back to a whole character).
std::string expect_base64_properties(const boost::json::object& object, std::string_view path,
                                     property_names names);
std::string expect_quoted_printable_properties(const boost::json::object& object, std::string_view path,
                                               property_names names);
std::string expect_timestamp_properties(const boost::json::object& object, std::string_view path,
                                        property_names names);
// The empty text passes.
std::string expect_optional_timestamp_properties(const boost::json::object& object, std::string_view path,
                                                 property_names names);
// The time stamp checks above, then for the times of stored records: the tables keep
// milliseconds from 1970-01-01T00:00:00Z on, so a well-formed earlier time gives
// "{path}/{name} ISO UTC timestamp string from 1970 on expected but is: {text}\n".
std::string expect_stored_timestamp_properties(const boost::json::object& object, std::string_view path,
                                               property_names names);
std::string expect_optional_stored_timestamp_properties(const boost::json::object& object, std::string_view path,
                                                        property_names names);
std::string expect_url_properties(const boost::json::object& object, std::string_view path, property_names names);
std::string expect_optional_url_properties(const boost::json::object& object, std::string_view path,
                                           property_names names);
std::string expect_uuid_properties(const boost::json::object& object, std::string_view path, property_names names);
std::string expect_optional_uuid_properties(const boost::json::object& object, std::string_view path,
                                            property_names names);
std::string expect_optional_sha_properties(const boost::json::object& object, std::string_view path,
                                           property_names names);

// Shape 2: a UUID text in any form the UUID parser takes (braces, no hyphens), not nil, and
// not met before in the document; the first position stays in the table.
std::string expect_optional_unique_uuid_properties(seen_uuid_map& seen, const boost::json::object& object,
                                                   std::string_view path, property_names names);

// Shape 3: a string from the word list (an empty list takes any string).
std::string expect_string_property_with_values(const boost::json::object& object, std::string_view path,
                                               std::string_view name, word_span words, bool required);
inline std::string expect_string_property_with_values(const boost::json::object& object, std::string_view path,
                                                      std::string_view name,
                                                      std::initializer_list<std::string_view> words,
                                                      bool required) {
  return expect_string_property_with_values(object, path, name, word_span(words.begin(), words.size()), required);
}
// A required array of strings from the word list; the first bad element ends the check.
std::string expect_string_array_property_with_values(const boost::json::object& object, std::string_view path,
                                                     std::string_view name, word_span words);
inline std::string expect_string_array_property_with_values(const boost::json::object& object,
                                                            std::string_view path, std::string_view name,
                                                            std::initializer_list<std::string_view> words) {
  return expect_string_array_property_with_values(object, path, name, word_span(words.begin(), words.size()));
}

// Shape 4: the path is the array's own position.
std::string expect_integer_array_property(const boost::json::array& array, std::string_view path, std::size_t size);

}  // namespace internal
}  // namespace quillomat
