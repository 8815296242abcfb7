#pragma once
// Unicode 15.1 character properties, break characters (the one word-boundary definition of
// abbreviations) and extended grapheme clusters (UAX #29).
// Text functions decode like utf8_decode_next: an ill-formed sequence is one U+FFFD.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

namespace quillomat {

enum class unicode_general_category : std::uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe,
  Pi, Pf, Po, Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co,
};

// Grapheme_Cluster_Break with Extended_Pictographic as a value of its own.
enum class grapheme_break_property : std::uint8_t {
  other, prepend, cr, lf, control, extend, regional_indicator, spacing_mark,
  l, v, t, lv, lvt, zwj, extended_pictographic,
};

enum class indic_conjunct_break : std::uint8_t { none, linker, consonant, extend };

namespace internal {

// Two-stage tables: stage1 holds one block number per 128 code points.
extern const std::uint8_t general_stage1[0x110000 >> 7];
extern const std::uint8_t general_stage2[];
extern const std::uint8_t case_stage1[0x110000 >> 7];
extern const std::uint8_t case_stage2[];
extern const std::uint8_t grapheme_stage1[0x110000 >> 7];
extern const std::uint8_t grapheme_stage2[];

inline constexpr std::uint8_t general_category_mask = 0x1F;
inline constexpr std::uint8_t general_alphabetic = 0x20;
inline constexpr std::uint8_t general_white_space = 0x40;
inline constexpr std::uint8_t case_cased = 0x01;
inline constexpr std::uint8_t case_case_ignorable = 0x02;
inline constexpr std::uint8_t case_lowercase = 0x04;
inline constexpr std::uint8_t case_uppercase = 0x08;
inline constexpr std::uint8_t grapheme_break_mask = 0x3F;
inline constexpr unsigned conjunct_break_shift = 6;

// Values beyond the code space are looked up as U+FFFD.
inline std::uint8_t two_stage_lookup(const std::uint8_t* stage1, const std::uint8_t* stage2,
                                     char32_t cp) noexcept {
  if (cp > 0x10FFFF) cp = 0xFFFD;
  return stage2[(std::size_t{stage1[cp >> 7]} << 7) | (cp & 0x7F)];
}
inline std::uint8_t general_properties(char32_t cp) noexcept {
  return two_stage_lookup(general_stage1, general_stage2, cp);
}
inline std::uint8_t case_properties(char32_t cp) noexcept {
  return two_stage_lookup(case_stage1, case_stage2, cp);
}
inline std::uint8_t grapheme_properties(char32_t cp) noexcept {
  return two_stage_lookup(grapheme_stage1, grapheme_stage2, cp);
}

}  // namespace internal

inline unicode_general_category general_category(char32_t cp) noexcept {
  return static_cast<unicode_general_category>(internal::general_properties(cp) &
                                               internal::general_category_mask);
}
inline grapheme_break_property grapheme_break(char32_t cp) noexcept {
  return static_cast<grapheme_break_property>(internal::grapheme_properties(cp) &
                                              internal::grapheme_break_mask);
}
inline indic_conjunct_break conjunct_break(char32_t cp) noexcept {
  return static_cast<indic_conjunct_break>(internal::grapheme_properties(cp) >>
                                           internal::conjunct_break_shift);
}
inline bool is_alphabetic_code_point(char32_t cp) noexcept {
  return internal::general_properties(cp) & internal::general_alphabetic;
}
inline bool is_white_space_code_point(char32_t cp) noexcept {
  return internal::general_properties(cp) & internal::general_white_space;
}
inline bool is_cased_code_point(char32_t cp) noexcept {
  return internal::case_properties(cp) & internal::case_cased;
}
inline bool is_case_ignorable_code_point(char32_t cp) noexcept {
  return internal::case_properties(cp) & internal::case_case_ignorable;
}
inline bool is_lowercase_code_point(char32_t cp) noexcept {
  return internal::case_properties(cp) & internal::case_lowercase;
}

// Alphabetic, or a number (Nd, Nl, No).
bool is_alphanumeric_code_point(char32_t cp) noexcept;
bool is_uppercase_code_point(char32_t cp) noexcept;
// Everything but letters (Alphabetic), numbers and the apostrophes ' ` ´ ‘ ’.
bool is_word_break_code_point(char32_t cp) noexcept;

// True for the empty text.
bool is_alphanumeric_or_whitespace(std::string_view text) noexcept;
bool contains_lowercase(std::string_view text) noexcept;
// The following are false for the empty text.
bool is_all_uppercase(std::string_view text) noexcept;
bool starts_with_uppercase(std::string_view text) noexcept;
bool starts_with_word_break(std::string_view text) noexcept;
bool ends_with_word_break(std::string_view text) noexcept;
// Exactly "..." or exactly U+2026.
bool is_ellipsis(std::string_view text) noexcept;

// Forward iterator over the extended grapheme clusters of a text; dereferencing gives the
// current cluster. The text must outlive the iterator.
class grapheme_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::string_view*;
  using reference = std::string_view;

  grapheme_iterator() = default;
  static grapheme_iterator begin(std::string_view text) noexcept;
  static grapheme_iterator end(std::string_view text) noexcept;

  std::string_view operator*() const noexcept {
    return text_.substr(cluster_begin_, cluster_end_ - cluster_begin_);
  }
  grapheme_iterator& operator++() noexcept;
  grapheme_iterator operator++(int) noexcept {
    grapheme_iterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const grapheme_iterator& a, const grapheme_iterator& b) noexcept {
    return a.cluster_begin_ == b.cluster_begin_;
  }

  std::size_t cluster_begin() const noexcept { return cluster_begin_; }
  std::size_t cluster_end() const noexcept { return cluster_end_; }

 private:
  friend void grapheme_iterator_increment(grapheme_iterator& it) noexcept;

  std::string_view text_;
  std::size_t cluster_begin_ = 0;
  std::size_t cluster_end_ = 0;
  std::size_t read_ = 0;          // just after the code point read ahead
  std::uint8_t ahead_props_ = 0;  // grapheme table byte of the code point read ahead
  std::uint8_t state_ = 0;        // 0 before the first code point
};

// Moves to the next cluster; at the last one the iterator becomes the end iterator.
void grapheme_iterator_increment(grapheme_iterator& it) noexcept;
inline grapheme_iterator& grapheme_iterator::operator++() noexcept {
  grapheme_iterator_increment(*this);
  return *this;
}

// The clusters of a text as a range: for (std::string_view g : graphemes(text)).
struct grapheme_range {
  std::string_view text;
  grapheme_iterator begin() const noexcept { return grapheme_iterator::begin(text); }
  grapheme_iterator end() const noexcept { return grapheme_iterator::end(text); }
};
inline grapheme_range graphemes(std::string_view text) noexcept { return {text}; }

std::uint64_t count_graphemes(std::string_view text) noexcept;

struct byte_range {
  std::uint64_t begin;
  std::uint64_t end;
};
struct grapheme_positions {
  std::int64_t first;
  std::int64_t last;
  friend bool operator==(const grapheme_positions&, const grapheme_positions&) = default;
};
// Cluster positions of a byte range: {clusters before begin, that + clusters in the range},
// the range clamped to the text; {0, 0} when begin lies beyond the text, and an empty range
// when end lies before begin.
grapheme_positions grapheme_range_from_byte_range(std::string_view text,
                                                  byte_range range) noexcept;

struct character_counts {
  std::uint64_t code_points;
  std::uint64_t graphemes;
  friend bool operator==(const character_counts&, const character_counts&) = default;
};
// Counts of the text without the key-modifier symbols ⇧ ⌃ ⌘ ⌥ ⊞; {0, 0} for ill-formed text.
character_counts count_characters_without_modifier_symbols(std::string_view text);

}  // namespace quillomat
