#pragma once
// One search and what it keeps: its tokens, the records it shows and its scored hits.

#include <cstdint>
#include <string_view>

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>
#include <boost/container/small_vector.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "foundation/StringUtilsBytes.h"
#include "match/QuillomatSearchOptions.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelStringPool.h"

namespace quillomat {

enum class search_result_kind : std::uint8_t {
  none = 0,
  host = 1,
  set = 2,
  rule = 3,
  variable = 4,
  calculation_result = 5,
};

// One hit; the texts are views into the search context's pool.
struct QuillomatSearchResult {
  search_result_kind kind = search_result_kind::none;
  interned_uuid uuid = nil_uuid();  // nil for a calculation result
  time_point timestamp{};
  std::string_view title;
  std::string_view text;
  interned_uuid set_uuid = nil_uuid();
  std::string_view set_name;
  std::string_view description;
  std::string_view expansion;
  std::string_view expansion_type;
  double score = 0.0;
};

struct QuillomatSearchContext {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  // The search text and its tokens live here.
  string_pool_ptr string_pool;
  std::string_view search_text;
  boost::container::small_vector<std::string_view, 4> phrases;
  boost::container::small_vector<std::string_view, 4> tokens;
  boost::container::flat_set<std::string_view> keywords;
  QuillomatSearchOptions options;
  // The records the search shows: the rules that matched (regular search) or the records scored.
  QuillomatModel model;
  // The hits shown, best first: at most internal::search_result_limit of a quick search.
  boost::container::small_vector<QuillomatSearchResult, 4> results;
  // Preloaded expansion data used for scoring.
  boost::container::flat_map<sha256_digest, std::string> expansions;
};

namespace internal {

// "", "QuillomatHost", "QuillomatSet", "QuillomatRule", "QuillomatVariable", "CalculationResult";
// any other value gives the empty text.
std::string_view search_result_kind_name(std::uint8_t kind);

}  // namespace internal
}  // namespace quillomat
