#pragma once
// What the package export and import share: the failure and refusal messages and the reading
// of a JSON string member.

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "foundation/Logger.h"

namespace quillomat::internal {

// The library or the system failed.
inline std::string fail(std::string message) {
  QLOG_ERROR("{}", message);
  return message;
}

// The caller asked for what cannot be done: bad arguments, sets that are not there, a file
// that is no package.
inline std::string refuse(std::string message) {
  QLOG_WARN("{}", message);
  return message;
}

inline std::string_view string_member(const boost::json::object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->value().is_string()) return {};
  return it->value().get_string();
}

}  // namespace quillomat::internal
