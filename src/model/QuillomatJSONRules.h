#pragma once
// The JSON form of rules: the verifier of a rule object, the reader that stores the rule's
// expansion data by digest, and the writer that adds the data and the rule's state in every
// application cache of the expansion model.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatJSONOrigin.h"
#include "model/QuillomatJSONRuleStates.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

// set_uuid_required: true for the rules at the top level of a model document.
std::string verify_rule_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen,
                                   bool set_uuid_required);

// The set, when given, is the one the rule belongs to and supplies the defaults. The
// expansion data go into expansions (an entry already there is kept). Empty, with the error
// logged, for anything that is not a whole rule, and for a rule whose expansion cannot be
// read: an unknown encoding, text that is no base64, an "expansion_json" that does not
// convert, an "expansion_sha" that is no digest. A rule without a host takes the origin's.
std::optional<QuillomatRule> rule_from_json_value(const boost::json::value& value, string_pool& pool,
                                                  identifier_map& uuids, expansion_map& expansions,
                                                  const QuillomatSet* set, const json_record_origin& origin);

// A frame that does not decompress is left out (with an error logged) rather than written as
// empty data the host would save back. "states" holds what the writer gives.
boost::json::value rule_to_json_value(const QuillomatModel& model, const QuillomatRule& rule,
                                      const rule_state_writer& states, boost::json::storage_ptr storage);
// The same with "states": {} (no expansion model yet).
boost::json::value rule_to_json_value(const QuillomatModel& model, const QuillomatRule& rule,
                                      boost::json::storage_ptr storage);

namespace internal {

// One rule of the model for the flat listing, with "set_name" appended when its set is there.
class add_set_fields_to_rule_json {
 public:
  add_set_fields_to_rule_json(const QuillomatModel& model, const rule_state_writer& states,
                              boost::json::storage_ptr storage)
      : model_(model), states_(states), storage_(std::move(storage)) {}
  // Throws std::out_of_range for a UUID that is not a rule of the model.
  boost::json::value operator()(const interned_uuid& rule_uuid) const;

 private:
  const QuillomatModel& model_;
  const rule_state_writer& states_;
  boost::json::storage_ptr storage_;
};

// The uncompressed data of a frame; empty for a frame that is no whole zstd frame of its
// stated size (unlike zstd_decompress, which cannot tell that from empty data).
std::optional<std::string> decompress_expansion_frame(std::string_view frame);

}  // namespace internal
}  // namespace quillomat
