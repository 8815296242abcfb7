#pragma once
// What the model's JSON code uses of the template language: the check of a template's JSON
// form and its conversion to marker text. The template language registers them when it
// starts, so the model does not include it.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace quillomat::internal {

struct lang_json_services {
  // Error lines, each beginning with the path; empty when the template is sound.
  std::string (*verify)(const boost::json::value& value, std::string_view path) = nullptr;
  // The template's marker text; empty when the tree cannot be converted.
  std::optional<std::string> (*to_marker_text)(const boost::json::value& value) = nullptr;
};

// The services must stay valid for the life of the process; null unregisters.
void register_lang_json_services(const lang_json_services* services);
const lang_json_services* registered_lang_json_services();

// Through the registered services. Without them a template cannot be checked or converted:
// the check gives the line "{path}/expansion_json cannot be verified\n" and the conversion
// gives nothing, both with an error logged.
std::string verify_lang_json_value(const boost::json::value& value, std::string_view path);
std::optional<std::string> lang_marker_text_from_json_value(const boost::json::value& value);

}  // namespace quillomat::internal
