#pragma once
// What the model's JSON forms use of the template language: the verifier and the reader of a
// template's JSON form (a rule's "expansion_json"). The template language registers them when
// the core starts (tests register their own), so the model does not depend on it. With none
// registered a template cannot be checked (the line "{path}/expansion_json cannot be
// verified\n") or converted (nothing), with an error logged.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace quillomat::internal {

struct lang_json_services {
  // One error line per problem, each beginning with the path; empty when the template is
  // sound. Never throws for any shape of input.
  std::string (*verify)(const boost::json::value& value, std::string_view path) = nullptr;
  // The template's marker text, or nothing when the document cannot be converted.
  std::optional<std::string> (*to_marker_text)(const boost::json::value& value) = nullptr;
};

// The services must stay valid while registered; null unregisters.
void register_lang_json_services(const lang_json_services* services);

// Calls through the registered services.
std::string verify_lang_json_value(const boost::json::value& value, std::string_view path);
std::optional<std::string> lang_json_value_to_marker_text(const boost::json::value& value);

}  // namespace quillomat::internal
