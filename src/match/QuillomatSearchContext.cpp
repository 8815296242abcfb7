/*
 * Names a search result kind by using its number as an index; 0 and numbers past the table give
 * empty text.
 */
#include "match/QuillomatSearchContext.h"

#include <array>

namespace quillomat::internal {

std::string_view search_result_kind_name(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 6> names{
      "", "QuillomatHost", "QuillomatSet", "QuillomatRule", "QuillomatVariable", "CalculationResult"};
  return kind < names.size() ? names[kind] : std::string_view();
}

}  // namespace quillomat::internal
