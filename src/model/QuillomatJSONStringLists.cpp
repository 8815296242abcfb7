#include "model/QuillomatJSONStringLists.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "foundation/BoostUtilsJson.h"
#include "foundation/Logger.h"

namespace quillomat {

namespace {

std::string_view kind_name(const boost::json::value& value) {
  const auto name = boost::json::to_string(value.kind());
  return {name.data(), name.size()};
}

std::string_view as_view(const boost::json::string& s) { return {s.data(), s.size()}; }

}  // namespace

string_list vector_from_json_array(const boost::json::array& array, string_pool& pool) {
  string_list list;
  if (array.size() > list.capacity()) list.reserve(array.size());
  for (const boost::json::value& element : array) {
    if (const boost::json::string* s = element.if_string()) {
      list.push_back(pool.intern(as_view(*s)));
    } else {
      QLOG_WARN("skipping non-string element in string vector JSON: {}", kind_name(element));
    }
  }
  return list;
}

string_list vector_from_json_string(std::string_view text, string_pool& pool) {
  boost::system::error_code ec;
  const boost::json::value value = parse_json(text, make_json_arena(), ec);
  if (ec) {
    QLOG_WARN("parsing string vector JSON failed with error: {}", ec.message());
    return {};
  }
  const boost::json::array* array = value.if_array();
  if (array == nullptr) {
    QLOG_WARN("string vector JSON is not of an array but a {}", kind_name(value));
    return {};
  }
  return vector_from_json_array(*array, pool);
}

string_map map_from_json_object(const boost::json::object& object, string_pool& pool) {
  string_map map;
  map.reserve(object.size());
  for (const auto& member : object) {
    const std::string_view key(member.key().data(), member.key().size());
    if (const boost::json::string* s = member.value().if_string()) {
      map.try_emplace(std::string(key), pool.intern(as_view(*s)));
    } else {
      QLOG_WARN("skipping non-string value for key '{}' in string map JSON: {}", key, kind_name(member.value()));
    }
  }
  return map;
}

string_map map_from_json_string(std::string_view text, string_pool& pool) {
  boost::system::error_code ec;
  const boost::json::value value = parse_json(text, make_json_arena(), ec);
  if (ec) {
    QLOG_WARN("parsing string map from JSON failed with error: {}", ec.message());
    return {};
  }
  const boost::json::object* object = value.if_object();
  if (object == nullptr) {
    QLOG_WARN("string map JSON is not of an object but a {}", kind_name(value));
    return {};
  }
  return map_from_json_object(*object, pool);
}

namespace internal {

boost::json::array vector_to_json_array(std::span<const std::string_view> list, boost::json::storage_ptr storage) {
  boost::json::array array(std::move(storage));
  array.reserve(list.size());
  for (std::string_view text : list) array.emplace_back(boost::json::string_view(text.data(), text.size()));
  return array;
}

std::string vector_to_json_string(std::span<const std::string_view> list) {
  return boost::json::serialize(vector_to_json_array(list, {}));
}

}  // namespace internal
}  // namespace quillomat
