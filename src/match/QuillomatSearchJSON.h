#pragma once
// The search options document read into QuillomatSearchOptions, and one search hit written
// as JSON. Their verifier and text parser are the model's (model/QuillomatJSONCommands.h).

#include <optional>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "match/QuillomatSearchContext.h"
#include "match/QuillomatSearchOptions.h"
#include "model/QuillomatModelStringPool.h"

namespace quillomat {

// {"kind": "regular" | "quick", "options": [flag words]}, both optional; unknown words are
// ignored. Empty, with the error logged, for a value that is no object or a member of the
// wrong kind.
std::optional<QuillomatSearchOptions> search_options_from_json_value(const boost::json::value& value,
                                                                     string_pool& pool);

namespace internal {

// A score that is not finite is written as 0 (NaN) or the largest finite value of its sign.
boost::json::value search_result_to_json_value(const QuillomatSearchResult& result, boost::json::storage_ptr storage);

}  // namespace internal
}  // namespace quillomat
