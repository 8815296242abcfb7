#pragma once
// The template JSON form: marker text to the document of its node tree, and back, with the
// verifier of documents from outside.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatLangServices.h"

namespace quillomat {

// One error line per problem, each beginning with the path; empty when the template is
// sound. Never throws for any shape of input.
std::string verify_quillomat_lang_json_value(const boost::json::value& value,
                                             std::string_view path);

// The template's marker text, or nothing when the document cannot be converted (the failure
// is logged).
std::optional<std::string> quillomat_lang_from_json_value(const boost::json::value& value);

// The document {"kind":"QuillomatLangSequence","nodes":[...]} of the marker text, built in the
// storage. Raises only for the line count of an input text field that is no 32-bit number
// (std::invalid_argument, std::out_of_range), with a message naming the field and the value.
boost::json::value quillomat_lang_to_json_value(std::string_view text,
                                                boost::json::storage_ptr storage);

// JSON text to a value; a syntax error is logged and gives a JSON string holding its message.
boost::json::value parse_quillomat_lang_json(std::string_view text,
                                             boost::json::storage_ptr storage);

// JSON text to marker text; every failure gives its message text instead (the log tells the
// two apart).
std::string quillomat_lang_from_json_string(std::string_view text);

namespace internal {

// Hands the two functions above to the model's JSON forms (model/QuillomatLangServices.h).
void register_quillomat_lang_json_services();

// The compact JSON text of quillomat_lang_to_json_value.
std::string quillomat_lang_to_json_string(std::string_view text);

// The marker name of a function kind ("QuillomatLeft" -> "Left"), or nothing.
std::optional<std::string_view> find_lang_function_name(std::string_view kind);

// Literal text written so that the parser reads it back as literal text: braces take their
// escape dot, so they open and close no marker; a literal that is itself a marker the parser
// keeps as text is written as it is.
std::string escape_lang_literal(std::string_view text);

}  // namespace internal
}  // namespace quillomat
