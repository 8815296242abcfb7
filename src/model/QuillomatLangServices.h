#pragma once
// What the model's JSON forms use of the template language: the verifier and the reader of a
// template's JSON form (a rule's "expansion_json"). Implemented by the template language,
// declared here so the model does not include it.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace quillomat {

// One error line per problem, each beginning with the path; empty when the template is
// sound. Never throws for any shape of input.
std::string verify_quillomat_lang_json_value(const boost::json::value& value,
                                             std::string_view path);

// The template's marker text, or nothing when the document cannot be converted (the failure
// is logged).
std::optional<std::string> quillomat_lang_from_json_value(const boost::json::value& value);

}  // namespace quillomat
