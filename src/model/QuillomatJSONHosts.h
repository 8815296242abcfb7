#pragma once
// The JSON form of host records.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// Empty, with the error logged, for anything that is not a whole host. A host without a
// usable "uuid" takes the one held for its content hash in uuids (or a new one).
std::optional<QuillomatHost> host_from_json_value(const boost::json::value& value, string_pool& pool,
                                                  identifier_map& uuids);
// Parses the text first; does not verify.
std::optional<QuillomatHost> host_from_json_string(std::string_view text, string_pool& pool,
                                                   identifier_map& uuids);

boost::json::value host_to_json_value(const QuillomatHost& host, boost::json::storage_ptr storage);

std::string verify_host_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen);

}  // namespace quillomat
