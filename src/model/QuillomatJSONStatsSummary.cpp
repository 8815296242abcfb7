#include "model/QuillomatJSONStatsSummary.h"

#include <boost/json/object.hpp>

#include "foundation/DateUtils.h"

namespace quillomat::internal {

boost::json::value expansion_stats_summary_to_json_value(const QuillomatExpansionStatsSummary& summary,
                                                         boost::json::storage_ptr storage) {
  boost::json::object meta(storage);
  meta.reserve(3);
  meta.emplace("host_uuid", to_string(summary.host_uuid));
  if (summary.expansion_count != 0 || summary.correction_count != 0) {
    meta.emplace("begin_timestamp", to_utc_iso_time_stamp_str(summary.begin_timestamp));
    meta.emplace("end_timestamp", to_utc_iso_time_stamp_str(summary.end_timestamp));
  } else {
    meta.emplace("begin_timestamp", nullptr);
    meta.emplace("end_timestamp", nullptr);
  }
  boost::json::object counts(storage);
  counts.reserve(3);
  counts.emplace("expansion_count", summary.expansion_count);
  counts.emplace("correction_count", summary.correction_count);
  counts.emplace("distinct_rules_used", summary.distinct_rules_used);
  boost::json::object keystrokes(storage);
  keystrokes.reserve(4);
  keystrokes.emplace("expansion_input", summary.expansion_input);
  keystrokes.emplace("expansion_output", summary.expansion_output);
  keystrokes.emplace("correction_input", summary.correction_input);
  keystrokes.emplace("correction_output", summary.correction_output);
  boost::json::object object(storage);
  object.reserve(3);
  object.emplace("meta", std::move(meta));
  object.emplace("counts", std::move(counts));
  object.emplace("keystrokes", std::move(keystrokes));
  return boost::json::value(std::move(object));
}

}  // namespace quillomat::internal
