#pragma once
// The JSON form of sets and set subscriptions. A set object's "rules" are the model
// document's business: the set reader does not read them and the writer writes them empty.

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

std::string verify_set_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen);
std::string verify_subscription_json_value(const boost::json::value& value, std::string_view path,
                                           seen_uuid_map& seen);

// Empty, with the error logged, for anything that is not a whole record. A record without a
// usable "uuid" takes the one held for its content hash in uuids (or a new one). A set without a
// host takes the origin's.
std::optional<QuillomatSet> set_from_json_value(const boost::json::value& value, string_pool& pool,
                                                identifier_map& uuids, const json_record_origin& origin);
std::optional<QuillomatSetSubscription> subscription_from_json_value(const boost::json::value& value,
                                                                     string_pool& pool, identifier_map& uuids);

boost::json::value set_to_json_value(const QuillomatSet& set, boost::json::storage_ptr storage);
// "latest_failed_message" is read but never written.
boost::json::value subscription_to_json_value(const QuillomatSetSubscription& subscription,
                                              boost::json::storage_ptr storage);

}  // namespace quillomat
