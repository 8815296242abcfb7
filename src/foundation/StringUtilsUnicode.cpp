#include "foundation/StringUtilsUnicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat {

namespace internal {
// Constant data: nothing runs when the library is loaded.
#include "foundation/StringUtilsUnicodeTables.inc"
}  // namespace internal

namespace {

using internal::grapheme_break_mask;

// The text loops decode with the inline UTF-8 decoder (ill-formed bytes: one U+FFFD per
// maximal subpart). They work on unsigned bytes; these adapt.

struct decoded {
  const unsigned char* next;
  char32_t cp;
};

inline decoded decode_forward(const unsigned char* p, const unsigned char* e) noexcept {
  const utf8_decoded d = utf8_decode_next(reinterpret_cast<const char*>(p),
                                          reinterpret_cast<const char*>(e));
  return {reinterpret_cast<const unsigned char*>(d.position), d.code_point};
}

inline const unsigned char* bytes(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Calls f(cp) for each code point until f returns true; returns whether it did.
template <typename F>
inline bool any_code_point(std::string_view text, F f) noexcept {
  const unsigned char* p = bytes(text);
  const unsigned char* const e = p + text.size();
  while (p != e) {
    const decoded d = decode_forward(p, e);
    if (f(d.cp)) return true;
    p = d.next;
  }
  return false;
}

inline char32_t first_code_point(std::string_view text) noexcept {
  return decode_forward(bytes(text), bytes(text) + text.size()).cp;
}

// ---------------------------------------------------------------------------------------
// Extended grapheme clusters.

enum gcb : std::uint8_t {
  gcb_other, gcb_prepend, gcb_cr, gcb_lf, gcb_control, gcb_extend, gcb_ri, gcb_spacing_mark,
  gcb_l, gcb_v, gcb_t, gcb_lv, gcb_lvt, gcb_zwj, gcb_ext_pict, gcb_count,
};
enum incb : std::uint8_t { incb_none, incb_linker, incb_consonant, incb_extend };

enum state : std::uint8_t {
  st_start,        // nothing read yet
  st_ordinary,
  st_ri_odd,       // after an odd number of regional indicators
  st_ri_even,      // after an even number
  st_pict,         // Extended_Pictographic Extend*
  st_pict_zwj,     // Extended_Pictographic Extend* ZWJ
  st_consonant,    // InCB Consonant InCB Extend*
  st_linked,       // ... then a Linker, then Linker or InCB Extend
  st_count,
};

constexpr unsigned gcb_of(std::uint8_t props) { return props & grapheme_break_mask; }
constexpr unsigned incb_of(std::uint8_t props) { return props >> internal::conjunct_break_shift; }

// Pairs that never break whatever came before them (GB3, GB6 to GB9b); the rest break unless
// the state says otherwise (GB9c, GB11, GB12/13).
constexpr bool pair_holds_together(unsigned prev, unsigned next) {
  if (prev == gcb_cr && next == gcb_lf) return true;                                  // GB3
  if (prev == gcb_cr || prev == gcb_lf || prev == gcb_control) return false;          // GB4
  if (next == gcb_cr || next == gcb_lf || next == gcb_control) return false;          // GB5
  if (prev == gcb_l && (next == gcb_l || next == gcb_v || next == gcb_lv || next == gcb_lvt))
    return true;                                                                       // GB6
  if ((prev == gcb_lv || prev == gcb_v) && (next == gcb_v || next == gcb_t)) return true;  // GB7
  if ((prev == gcb_lvt || prev == gcb_t) && next == gcb_t) return true;               // GB8
  if (next == gcb_extend || next == gcb_zwj) return true;                              // GB9
  if (next == gcb_spacing_mark) return true;                                           // GB9a
  if (prev == gcb_prepend) return true;                                                // GB9b
  return false;
}

// One bit row per previous value.
constexpr std::array<std::uint16_t, 64> make_pair_rows() {
  std::array<std::uint16_t, 64> rows{};
  for (unsigned prev = 0; prev < gcb_count; ++prev)
    for (unsigned next = 0; next < gcb_count; ++next)
      if (pair_holds_together(prev, next)) rows[prev] |= std::uint16_t(1u << next);
  return rows;
}
constexpr std::array<std::uint16_t, 64> pair_rows = make_pair_rows();

constexpr std::uint8_t next_state(unsigned st, std::uint8_t props) {
  const unsigned g = gcb_of(props);
  const unsigned c = incb_of(props);
  if (g == gcb_ri) return st == st_ri_odd ? st_ri_even : st_ri_odd;
  if (g == gcb_ext_pict) return st_pict;
  if (st == st_pict && g == gcb_extend) return st_pict;
  if (st == st_pict && g == gcb_zwj) return st_pict_zwj;
  if (c == incb_consonant) return st_consonant;
  if (st == st_consonant && c == incb_linker) return st_linked;
  if (st == st_consonant && c == incb_extend) return st_consonant;
  if (st == st_linked && (c == incb_linker || c == incb_extend)) return st_linked;
  return st_ordinary;
}

constexpr std::array<std::array<std::uint8_t, 256>, st_count> make_state_table() {
  std::array<std::array<std::uint8_t, 256>, st_count> t{};
  for (unsigned st = 0; st < st_count; ++st)
    for (unsigned props = 0; props < 256; ++props)
      t[st][props] = next_state(st, std::uint8_t(props));
  return t;
}
constexpr auto state_table = make_state_table();

// True when there is no boundary between the previous code point and the next one.
inline bool holds_together(std::uint8_t prev, unsigned st, std::uint8_t next) noexcept {
  if ((pair_rows[gcb_of(prev)] >> gcb_of(next)) & 1u) return true;
  switch (st) {
    case st_ri_odd: return gcb_of(next) == gcb_ri;              // GB12/13
    case st_pict_zwj: return gcb_of(next) == gcb_ext_pict;      // GB11
    case st_linked: return incb_of(next) == incb_consonant;     // GB9c
    default: return false;
  }
}

// An ASCII code point always leaves the ordinary state and breaks from the next ASCII code
// point except in CR LF; the counting loop relies on that.
constexpr bool ascii_is_plain() {
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    const std::uint8_t props = internal::grapheme_stage2[(internal::grapheme_stage1[0] << 7) | cp];
    for (unsigned st = 0; st < st_count; ++st)
      if (next_state(st, props) != st_ordinary) return false;
    if (incb_of(props) != incb_none) return false;
    for (char32_t next = 0; next < 0x80; ++next) {
      const std::uint8_t next_props =
          internal::grapheme_stage2[(internal::grapheme_stage1[0] << 7) | next];
      if (pair_holds_together(gcb_of(props), gcb_of(next_props)) != (cp == '\r' && next == '\n'))
        return false;
    }
  }
  return true;
}
static_assert(ascii_is_plain());

inline std::uint8_t ascii_grapheme_properties(unsigned char b) noexcept {
  return internal::grapheme_stage2[(std::size_t{internal::grapheme_stage1[0]} << 7) | b];
}

// Clusters of the bytes [p, e), counted with a fast path for runs of ASCII.
std::uint64_t count_clusters(const unsigned char* p, const unsigned char* const e) noexcept {
  if (p == e) return 0;
  std::uint64_t count = 1;
  decoded d = decode_forward(p, e);
  std::uint8_t prev = internal::grapheme_properties(d.cp);
  unsigned st = state_table[st_start][prev];
  p = d.next;
  bool prev_ascii = d.cp < 0x80;
  unsigned char prev_byte = static_cast<unsigned char>(d.cp);
  while (p != e) {
    if (prev_ascii) {
      // Eight ASCII bytes at a time: one cluster each, minus the LFs that follow a CR.
      while (e - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        const std::uint64_t cr = w ^ (ones * '\r');
        const std::uint64_t lf = w ^ (ones * '\n');
        // High bit of a byte set where the byte is zero (bytes are below 0x80 here).
        const std::uint64_t is_cr = ~(((cr & ~(ones * 0x80)) + ones * 0x7F) | cr) & (ones * 0x80);
        const std::uint64_t is_lf = ~(((lf & ~(ones * 0x80)) + ones * 0x7F) | lf) & (ones * 0x80);
        const std::uint64_t after_cr = (is_cr << 8) | (prev_byte == '\r' ? 0x80u : 0u);
        count += 8 - static_cast<unsigned>(__builtin_popcountll(is_lf & after_cr));
        prev_byte = p[7];
        p += 8;
      }
      while (p != e && *p < 0x80) {
        count += !(prev_byte == '\r' && *p == '\n');
        prev_byte = *p++;
      }
      if (p == e) break;
      prev = ascii_grapheme_properties(prev_byte);
      st = st_ordinary;
    }
    d = decode_forward(p, e);
    const std::uint8_t props = internal::grapheme_properties(d.cp);
    count += !holds_together(prev, st, props);
    st = state_table[st][props];
    prev = props;
    p = d.next;
    prev_ascii = d.cp < 0x80;
    prev_byte = static_cast<unsigned char>(d.cp);
  }
  return count;
}

constexpr bool is_modifier_symbol(char32_t cp) noexcept {
  return cp == 0x21E7 || cp == 0x2303 || cp == 0x2318 || cp == 0x2325 || cp == 0x229E;
}

}  // namespace

// -----------------------------------------------------------------------------------------
// Code point properties.

bool is_alphanumeric_code_point(char32_t cp) noexcept {
  const std::uint8_t props = internal::general_properties(cp);
  const auto gc = static_cast<unicode_general_category>(props & internal::general_category_mask);
  return (props & internal::general_alphabetic) || gc == unicode_general_category::Nd ||
         gc == unicode_general_category::Nl || gc == unicode_general_category::No;
}

bool is_uppercase_code_point(char32_t cp) noexcept {
  return internal::case_properties(cp) & internal::case_uppercase;
}

bool is_word_break_code_point(char32_t cp) noexcept {
  if (cp == 0x0027 || cp == 0x0060 || cp == 0x00B4 || cp == 0x2018 || cp == 0x2019) return false;
  return !is_alphanumeric_code_point(cp);
}

// -----------------------------------------------------------------------------------------
// Text predicates.

bool is_alphanumeric_or_whitespace(std::string_view text) noexcept {
  return !any_code_point(text, [](char32_t cp) {
    return !is_alphanumeric_code_point(cp) && !is_white_space_code_point(cp);
  });
}

bool contains_lowercase(std::string_view text) noexcept {
  return any_code_point(text, [](char32_t cp) { return is_lowercase_code_point(cp); });
}

bool is_all_uppercase(std::string_view text) noexcept {
  return !text.empty() &&
         !any_code_point(text, [](char32_t cp) { return !is_uppercase_code_point(cp); });
}

bool starts_with_uppercase(std::string_view text) noexcept {
  return !text.empty() && is_uppercase_code_point(first_code_point(text));
}

bool starts_with_word_break(std::string_view text) noexcept {
  return !text.empty() && is_word_break_code_point(first_code_point(text));
}

bool ends_with_word_break(std::string_view text) noexcept {
  if (text.empty()) return false;
  return is_word_break_code_point(
      utf8_decode_prev(text.data(), text.data() + text.size()).code_point);
}

bool is_ellipsis(std::string_view text) noexcept {
  return text == "..." || text == "\xE2\x80\xA6";
}

// -----------------------------------------------------------------------------------------
// Grapheme clusters.

grapheme_iterator grapheme_iterator::begin(std::string_view text) noexcept {
  grapheme_iterator it;
  it.text_ = text;
  if (!text.empty()) grapheme_iterator_increment(it);
  return it;
}

grapheme_iterator grapheme_iterator::end(std::string_view text) noexcept {
  grapheme_iterator it;
  it.text_ = text;
  it.cluster_begin_ = it.cluster_end_ = it.read_ = text.size();
  return it;
}

void grapheme_iterator_increment(grapheme_iterator& it) noexcept {
  const std::size_t n = it.text_.size();
  it.cluster_begin_ = it.cluster_end_;
  if (it.cluster_begin_ >= n) {
    it.cluster_begin_ = it.cluster_end_ = it.read_ = n;
    return;
  }
  const unsigned char* const base = bytes(it.text_);
  const unsigned char* const e = base + n;
  const unsigned char* p = base + it.read_;
  std::uint8_t prev = it.ahead_props_;
  unsigned st = it.state_;
  if (st == st_start) {  // no boundary before the first code point of the text
    const decoded d = decode_forward(p, e);
    prev = internal::grapheme_properties(d.cp);
    st = state_table[st_start][prev];
    p = d.next;
  }
  for (;;) {
    if (p == e) {
      it.cluster_end_ = n;
      break;
    }
    const unsigned char* const candidate_end = p;
    const decoded d = decode_forward(p, e);
    const std::uint8_t props = internal::grapheme_properties(d.cp);
    const bool together = holds_together(prev, st, props);
    st = state_table[st][props];
    prev = props;
    p = d.next;
    if (!together) {
      it.cluster_end_ = static_cast<std::size_t>(candidate_end - base);
      break;
    }
  }
  it.read_ = static_cast<std::size_t>(p - base);
  it.ahead_props_ = prev;
  it.state_ = static_cast<std::uint8_t>(st);
}

std::uint64_t count_graphemes(std::string_view text) noexcept {
  return count_clusters(bytes(text), bytes(text) + text.size());
}

grapheme_positions grapheme_range_from_byte_range(std::string_view text,
                                                  byte_range range) noexcept {
  const std::uint64_t n = text.size();
  if (range.begin > n) return {0, 0};
  // An end before the begin is an empty range, not one that runs to the end of the text.
  const std::uint64_t length =
      range.end > range.begin ? std::min(n - range.begin, range.end - range.begin) : 0;
  const std::uint64_t first = count_graphemes(text.substr(0, range.begin));
  const std::uint64_t count = count_graphemes(text.substr(range.begin, length));
  // Both counts are bounded by the text's length, so they fit a signed 64-bit value.
  return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(first + count)};
}

character_counts count_characters_without_modifier_symbols(std::string_view text) {
  if (!is_valid_utf8(text)) return {0, 0};
  const unsigned char* const base = bytes(text);
  const unsigned char* const e = base + text.size();
  std::uint64_t code_points = 0;
  bool has_modifier = false;
  for (const unsigned char* p = base; p != e;) {
    const decoded d = decode_forward(p, e);
    if (is_modifier_symbol(d.cp))
      has_modifier = true;
    else
      ++code_points;
    p = d.next;
  }
  if (!has_modifier) return {code_points, count_clusters(base, e)};
  // The text without the symbols, as converting to UTF-32, dropping them and converting
  // back would give it.
  std::string rest;
  rest.reserve(text.size());
  for (const unsigned char* p = base; p != e;) {
    const decoded d = decode_forward(p, e);
    if (!is_modifier_symbol(d.cp)) rest.append(reinterpret_cast<const char*>(p), d.next - p);
    p = d.next;
  }
  return {code_points, count_graphemes(rest)};
}

}  // namespace quillomat
