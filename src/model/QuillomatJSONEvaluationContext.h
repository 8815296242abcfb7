#pragma once
// The JSON form of an evaluation context: it travels to the host and comes back with the
// values of the input fields for a second evaluation of the same template.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatModelLangContext.h"
#include "model/QuillomatModelStringPool.h"

namespace quillomat {

// "uuid" and "timestamp" are required; everything else is optional. The reference date and
// time is cut to whole seconds, a zone name resolves as lookup_time_zone does, position
// pairs are stored smaller first. Empty, with the error logged, for anything that does not
// read in full. The pool is not used.
std::optional<QuillomatLangEvaluationContext> evaluation_context_from_json_value(const boost::json::value& value,
                                                                                 string_pool& pool);

// Variables are written by scope and name, so one context always gives the same text.
boost::json::object evaluation_context_to_json_value(const QuillomatLangEvaluationContext& context,
                                                     boost::json::storage_ptr storage);

// Stricter than the reader: the reference date and time, the zone and the application id are
// required, and the zone must be named as the zone database names it.
std::string verify_evaluation_context_json_value(const boost::json::value& value, std::string_view path);

// The syntax error convention of the document parsers: a JSON string with the message.
boost::json::value parse_evaluation_context_json_string(std::string_view text, boost::json::storage_ptr storage);

}  // namespace quillomat
