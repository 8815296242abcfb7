#pragma once
// The model document: a whole model as one JSON object, its verifier, reader and writer; the
// model and blob metadata documents; the record arrays of the getters.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>
#include <boost/json/array.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatJSONOrigin.h"
#include "model/QuillomatJSONRuleStates.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

using blob_metadata_list = boost::container::small_vector<QuillomatBlobMetaData, 4>;

// One table of seen UUIDs for the whole document.
std::string verify_model_json_value(const boost::json::value& value);
// The rules of a model document (top level and nested in sets) that name their expansion data
// only by "expansion_sha": a line "{position}/expansion_sha expansion data {sha} are stored
// nowhere\n" for each whose digest held() does not know. Deleted rules need no data. Run on
// a document that verify_model_json_value passed.
std::string verify_model_expansion_data(const boost::json::value& value,
                                        const std::function<bool(const sha256_digest&)>& held);

// Of several versions of one record the newest wins; on equal time stamps the first read
// wins and the later one is logged as outdated. A record that does not read is skipped; a
// document whose own members do not read gives nothing, with the error logged. Sets, rules and
// data extensions without a host take the origin's; what has none then takes the document's.
std::optional<QuillomatModel> model_from_json_value(const boost::json::value& value, string_pool_ptr pool,
                                                    identifier_map& uuids_by_record_hash,
                                                    const json_record_origin& origin = {});

// Every rule is written: inside its set, or in the top-level "rules" when its set is not in
// the model. All arrays are in a fixed order, so one model always gives the same text.
// Each rule's "states" holds what the writer gives.
boost::json::value model_to_json_value(const QuillomatModel& model, const rule_state_writer& states,
                                       boost::json::storage_ptr storage);
// The same with "states": {} in every rule (no expansion model yet).
boost::json::value model_to_json_value(const QuillomatModel& model, boost::json::storage_ptr storage);

// The syntax error convention of the document parsers: a JSON string with the message.
boost::json::value parse_model_json_string(std::string_view text, boost::json::storage_ptr storage);

boost::json::value model_metadata_to_json_value(const QuillomatModelMetaData& metadata,
                                                const blob_metadata_list& blobs, boost::json::storage_ptr storage);
boost::json::value metadata_to_json_value(const QuillomatMetaData& metadata, boost::json::storage_ptr storage);
boost::json::value blob_metadata_to_json_value(const QuillomatBlobMetaData& metadata,
                                               boost::json::storage_ptr storage);

namespace internal {

// Built on a 1 MiB arena, compact.
std::string model_to_json_string(const QuillomatModel& model, const rule_state_writer& states);
std::string model_to_json_string(const QuillomatModel& model);

// The records of the model's map in the map's order, appended to the array.
void hosts_to_json_array(const QuillomatModel& model, boost::json::array& array);
void data_extensions_to_json_array(const QuillomatModel& model, boost::json::array& array);
void subscriptions_to_json_array(const QuillomatModel& model, boost::json::array& array);

}  // namespace internal
}  // namespace quillomat
