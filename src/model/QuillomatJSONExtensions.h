#pragma once
// The JSON form of data extensions: a keyed JSON value, optionally attached to a set or rule.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatJSONOrigin.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// The host UUID and user id come from the origin, never from the object; "enabled" and
// "deleted" are not read. Empty, with the error logged, for anything that is not a whole record.
std::optional<QuillomatDataExtension> extension_from_json_value(const boost::json::value& value, string_pool& pool,
                                                                identifier_map& uuids,
                                                                const json_record_origin& origin);

// A stored value text that is no JSON is written as a string holding it.
boost::json::value extension_to_json_value(const QuillomatDataExtension& extension, boost::json::storage_ptr storage);

std::string verify_extension_json_value(const boost::json::value& value, std::string_view path,
                                        seen_uuid_map& seen);

}  // namespace quillomat
