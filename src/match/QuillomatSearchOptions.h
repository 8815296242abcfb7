#pragma once
// The options of a search, read from the search options document.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/StringUtilsCase.h"

namespace quillomat {

struct QuillomatSearchOptions {
  std::uint8_t kind = 0;  // 1 quick, 0 regular
  std::uint8_t case_sensitive = 0;
  std::uint8_t ignore_abbreviation = 0;
  std::uint8_t ignore_expansion = 0;
  std::uint8_t ignore_keywords = 0;
  std::uint8_t fuzzy_abbreviation = 0;
  std::uint8_t fuzzy_expansion = 0;
  std::uint8_t include_deleted = 0;
};

// Canonical decomposition, then lower case unless the search is case sensitive.
inline std::string search_fold(const QuillomatSearchOptions& options, std::string_view text) {
  return search_fold(options.case_sensitive != 0, text);
}

}  // namespace quillomat
