#pragma once
// Caseless comparison and search on Unicode 15.1 data, by full case folding. Every operation
// decodes like utf8_decode_next: an ill-formed sequence counts as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillomat {

// Finds the first occurrence of needle in text, starting at code point boundaries; with
// `caseless` both sides are compared fully case folded. On success sets the byte range
// [begin, end) of the match in text. An empty needle is found at {0, 0}.
bool caseless_find(std::string_view text, std::string_view needle, bool caseless,
                   std::size_t& begin, std::size_t& end);

// -1, 0 or +1: code point order, of the full case foldings with `caseless`. A total order,
// usable as a sort comparator.
std::int32_t compare_case_folded(std::string_view a, std::string_view b, bool caseless);

}  // namespace quillomat
