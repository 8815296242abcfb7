#pragma once
// Word boundaries by UAX #29 on Unicode 15.1 data, as title case uses them. Decodes like
// utf8_decode_next: an ill-formed sequence counts as U+FFFD.

#include <cstddef>
#include <string_view>

namespace quillomat::internal {

// The next UAX #29 word boundary after `pos` (which must be a boundary), or text.size().
std::size_t next_word_boundary(std::string_view text, std::size_t pos);

}  // namespace quillomat::internal
