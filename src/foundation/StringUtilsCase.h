#pragma once
// Case mapping, canonical decomposition and caseless comparison on Unicode 15.1 data: the
// default case conversions (no locale rules), title case by UAX #29 word boundaries, and
// Normalization Form D in the stream-safe format. Every operation decodes like
// utf8_decode_next: an ill-formed sequence counts as U+FFFD and is written as EF BF BD.

#include <cstddef>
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

// Normalization Form D; U+034F is inserted into runs of more than 30 non-starters. Throws
// like utf8_case_map.
std::string to_nfd(std::string_view text);

// Search text preparation: NFD, then lower case unless case_sensitive. The search options
// overload lives with the options (match/QuillomatSearchOptions.h).
std::string search_fold(bool case_sensitive, std::string_view text);

// Finds the first occurrence of needle in text, starting at code point boundaries; with
// `caseless` both sides are compared fully case folded. On success sets the byte range
// [begin, end) of the match in text. An empty needle is found at {0, 0}.
bool caseless_find(std::string_view text, std::string_view needle, bool caseless,
                   std::size_t& begin, std::size_t& end);

// -1, 0 or +1: code point order, of the full case foldings with `caseless`. A total order,
// usable as a sort comparator.
std::int32_t compare_case_folded(std::string_view a, std::string_view b, bool caseless);

namespace internal {

// Normalization Form C (no stream-safe joiners).
std::string to_nfc(std::string_view text);

// Full case folding (CaseFolding status C, S and F; no Turkic foldings). Two texts compare
// equal under compare_case_folded with `caseless` exactly when their foldings are equal.
std::string utf8_case_fold(std::string_view text);

// The next UAX #29 word boundary after `pos` (which must be a boundary), or text.size().
std::size_t next_word_boundary(std::string_view text, std::size_t pos);

// Simple mappings and properties of one code point (values above U+10FFFF as U+FFFD).
char32_t simple_case_fold(char32_t cp) noexcept;
std::uint8_t canonical_combining_class(char32_t cp) noexcept;

}  // namespace internal

}  // namespace quillomat
