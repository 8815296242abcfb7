#pragma once
// Weak stand-ins for the two template-language services of model/QuillomatLangServices.h, for
// builds that do not link the template language's JSON form: the definitions of the template
// language replace them at link time. They forward to the services registered here (tests
// register simple ones); with none registered a template cannot be checked (the line
// "{path}/expansion_json cannot be verified\n") or converted (nothing), with an error logged.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace quillomat::internal {

struct lang_json_services {
  std::string (*verify)(const boost::json::value& value, std::string_view path) = nullptr;
  std::optional<std::string> (*to_marker_text)(const boost::json::value& value) = nullptr;
};

// The services must stay valid while registered; null unregisters.
void register_lang_json_services(const lang_json_services* services);

}  // namespace quillomat::internal
