#pragma once
// Local settings as one JSON object: a member per setting, named by its key, whose value is
// the setting's JSON value (held in the record as compact JSON text).

#include <string_view>

#include <boost/container/small_vector.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatModelRecords.h"

namespace quillomat {

using setting_list = boost::container::small_vector<QuillomatSetting, 4>;

// One setting per member in document order, all stamped with one time of reading; a member
// with an empty name is skipped with a warning. Empty for text that is no JSON or a value
// that is no object.
setting_list settings_from_json_string(std::string_view text);
setting_list settings_from_json_value(const boost::json::value& value);

// {key: value}; a value text that is no JSON is written as a string holding it.
boost::json::value setting_to_json_value(const QuillomatSetting& setting, boost::json::storage_ptr storage);

namespace internal {

// A later setting of the same key replaces the value in the earlier one's place; settings
// whose value is null are left out.
boost::json::value settings_to_json_value(const setting_list& settings, boost::json::storage_ptr storage);

}  // namespace internal
}  // namespace quillomat
