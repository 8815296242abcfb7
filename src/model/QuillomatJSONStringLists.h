#pragma once
// String lists and string maps read from JSON arrays and objects (or their text) with the
// strings interned in a model's pool, and lists written back as arrays or compact text.

#include <span>
#include <string>
#include <string_view>

#include <boost/container/flat_map.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>

#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// Member name -> value interned in the pool, ordered by name.
using string_map = boost::container::flat_map<std::string, std::string_view>;

// The string elements in order; other elements are skipped with a warning.
string_list vector_from_json_array(const boost::json::array& array, string_pool& pool);
// Empty, with a warning, for text that is no JSON array.
string_list vector_from_json_string(std::string_view text, string_pool& pool);

// The string members; a repeated name keeps its first value; other members are skipped
// with a warning.
string_map map_from_json_object(const boost::json::object& object, string_pool& pool);
// Empty, with a warning, for text that is no JSON object.
string_map map_from_json_string(std::string_view text, string_pool& pool);

namespace internal {

boost::json::array vector_to_json_array(std::span<const std::string_view> list, boost::json::storage_ptr storage);
// Compact JSON text: no white space.
std::string vector_to_json_string(std::span<const std::string_view> list);

}  // namespace internal
}  // namespace quillomat
