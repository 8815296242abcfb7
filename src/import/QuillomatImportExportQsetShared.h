#pragma once
// What the package export and import share: the failure message and the reading of a JSON
// string member.

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "foundation/Logger.h"

namespace quillomat::internal {

inline std::string fail(std::string message) {
  QLOG_ERROR("{}", message);
  return message;
}

inline std::string_view string_member(const boost::json::object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->value().is_string()) return {};
  return it->value().get_string();
}

}  // namespace quillomat::internal
