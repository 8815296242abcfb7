/*
 * Turns a JSON document into search options and a search hit into a JSON object. Reading reports
 * failure through an empty optional instead of an exception, while writing picks the members by
 * the kind of hit and first makes the score representable.
 */
#include "match/QuillomatSearchJSON.h"

#include <cmath>
#include <exception>
#include <limits>

#include <boost/json/object.hpp>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatJSONStringLists.h"

namespace quillomat {

std::optional<QuillomatSearchOptions> search_options_from_json_value(const boost::json::value& value,
                                                                     string_pool& pool) {
  // The options are local to this block, so a throw halfway through drops the flags already set
  // rather than returning them.
  try {
    const boost::json::object& object = internal::json_object_or_throw(value);
    QuillomatSearchOptions options;
    // Any present text other than "quick" selects 0, so a misspelt kind such as "quik" runs as a
    // regular search and is not an error.
    if (auto kind = internal::json_optional_string(object, "kind")) options.kind = *kind == "quick" ? 1 : 0;
    if (const boost::json::array* words = internal::json_optional_array(object, "options")) {
      // Words only ever set a flag to 1, so their order and repeats do not matter, and an absent
      // word keeps its default.
      for (std::string_view word : vector_from_json_array(*words, pool)) {
        if (word == "case_sensitive") options.case_sensitive = 1;
        else if (word == "ignore_abbreviation") options.ignore_abbreviation = 1;
        else if (word == "ignore_expansion") options.ignore_expansion = 1;
        else if (word == "ignore_keywords") options.ignore_keywords = 1;
        else if (word == "fuzzy_abbreviation") options.fuzzy_abbreviation = 1;
        else if (word == "fuzzy_expansion") options.fuzzy_expansion = 1;
        else if (word == "include_deleted") options.include_deleted = 1;
      }
    }
    return options;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatSearchOptions from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

namespace internal {

namespace {

// JSON has no literal for NaN or infinity.
double writable_score(double score) {
  if (std::isnan(score)) return 0.0;
  if (std::isinf(score)) return score < 0 ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
  return score;
}

}  // namespace

boost::json::value search_result_to_json_value(const QuillomatSearchResult& result, boost::json::storage_ptr storage) {
  boost::json::object object(std::move(storage));
  // Ten is the largest case, a rule hit: three common members, uuid and timestamp, then five of
  // its own.
  object.reserve(10);
  object.emplace("kind", search_result_kind_name(static_cast<std::uint8_t>(result.kind)));
  object.emplace("title", result.title);
  object.emplace("score", writable_score(result.score));
  // Returns before the uuid, which is nil for this kind.
  if (result.kind == search_result_kind::calculation_result) {
    object.emplace("text", result.text);
    return boost::json::value(std::move(object));
  }
  object.emplace("uuid", to_string(result.uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(result.timestamp));
  if (result.kind == search_result_kind::rule) {
    object.emplace("set_uuid", to_string(result.set_uuid));
    object.emplace("set_name", result.set_name);
    object.emplace("description", result.description);
    object.emplace("expansion", result.expansion);
    object.emplace("expansion_type", result.expansion_type);
  } else {
    object.emplace("text", result.text);
  }
  return boost::json::value(std::move(object));
}

}  // namespace internal
}  // namespace quillomat
