#pragma once
// The JSON form of expansion statistics rows.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat {

// "expansion_count" must be a whole number from 0 to 2^64 - 1 (7.0 reads as 7). Empty, with
// the error logged, otherwise.
std::optional<QuillomatStats> stats_from_json_value(const boost::json::value& value);

// Rows carry no "uuid", so the table of seen UUIDs is not consulted.
std::string verify_stats_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen);

namespace internal {

boost::json::value stats_to_json_value(const QuillomatStats& stats, boost::json::storage_ptr storage);

}  // namespace internal
}  // namespace quillomat
