#pragma once
// The JSON form of persistent template variables and the check of a variable-scope object
// of an evaluation context.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// A variable without a usable "uuid" takes the one held for its scope and name in uuids (or a
// new one). Empty, with the error logged, for anything that is not a whole variable.
std::optional<QuillomatVariable> variable_from_json_value(const boost::json::value& value, string_pool& pool,
                                                          identifier_map& uuids);

boost::json::value variable_to_json_value(const QuillomatVariable& variable, boost::json::storage_ptr storage);

std::string verify_variable_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen);
// An object of variable names and their string values.
std::string verify_variable_scope_json_value(const boost::json::value& value, std::string_view path);

namespace internal {

// A stored variable's scope: a rule's UUID text (its remembered input-field values) or one
// of the words.
std::string expect_scope_property(const boost::json::object& object, std::string_view path, std::string_view name,
                                  word_span words);

}  // namespace internal
}  // namespace quillomat
