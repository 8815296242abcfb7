#pragma once
// The expansion statistics summary the statistics command answers with.

#include <cstdint>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"

namespace quillomat {

struct QuillomatExpansionStatsSummary {
  interned_uuid host_uuid = nil_uuid();
  time_point begin_timestamp{};  // earliest period begin
  time_point end_timestamp{};    // latest period end
  std::uint64_t expansion_count = 0;
  std::uint64_t correction_count = 0;  // expansions of spelling corrections
  std::uint64_t distinct_rules_used = 0;
  std::uint64_t expansion_input = 0;  // count times abbreviation length
  std::uint64_t expansion_output = 0;  // count times expansion data size
  std::uint64_t correction_input = 0;
  std::uint64_t correction_output = 0;
};

namespace internal {

// {"meta": {...}, "counts": {...}, "keystrokes": {...}}; the period is null while nothing
// was expanded.
boost::json::value expansion_stats_summary_to_json_value(const QuillomatExpansionStatsSummary& summary,
                                                         boost::json::storage_ptr storage);

}  // namespace internal
}  // namespace quillomat
