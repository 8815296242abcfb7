#pragma once
// Case mapping and case folding on Unicode 15.1 data: the default case conversions (no locale
// rules) and title case by UAX #29 word boundaries. Every operation decodes like
// utf8_decode_next: an ill-formed sequence counts as U+FFFD and is written as EF BF BD.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillomat {

enum class case_mapping : std::uint8_t {
  upper = 2,
  lower = 3,
  title = 4,
};

// The text in upper, lower or title case. `locale` is accepted for callers that pass one and
// ignored: no locale-specific casing is applied. Throws std::bad_alloc for a text too long
// for an output of three times its size.
std::string utf8_case_map(std::string_view text, case_mapping mode,
                          const char* locale = nullptr);

// Search text preparation: NFD, then lower case unless case_sensitive. The search options
// overload lives with the options (match/QuillomatSearchOptions.h).
std::string search_fold(bool case_sensitive, std::string_view text);

namespace internal {

// Full case folding (CaseFolding status C, S and F; no Turkic foldings). Two texts compare
// equal under compare_case_folded with `caseless` exactly when their foldings are equal.
std::string utf8_case_fold(std::string_view text);

// The simple case folding of one code point (values above U+10FFFF as U+FFFD).
char32_t simple_case_fold(char32_t cp) noexcept;

}  // namespace internal

}  // namespace quillomat
