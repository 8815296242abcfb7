/*
 * Finds where the word that starts at a given offset ends, by walking code points forward and
 * asking at each gap whether a word-break rule forbids a break there. next_word_boundary turns
 * offsets into pointers, and next_boundary runs the loop, holding the last two significant classes
 * and a count of regional indicators. Where a rule depends on what follows a punctuation mark,
 * look_ahead peeks on without moving the loop. No state survives a call, so the start must itself
 * be a boundary.
 */
#include "foundation/StringUtilsWordBoundaries.h"

#include "foundation/StringUtilsCaseData.h"

namespace quillomat {

namespace {

using namespace internal::case_data;

enum word_break : std::uint8_t {
  wb_other = 0, wb_cr = 1, wb_lf = 2, wb_newline = 3, wb_extend = 4, wb_zwj = 5,
  wb_format = 6, wb_single_quote = 7, wb_double_quote = 8, wb_mid_num_let = 9,
  wb_mid_letter = 10, wb_mid_num = 11, wb_extend_num_let = 12, wb_wseg_space = 13,
  wb_numeric = 14, wb_aletter = 15, wb_hebrew_letter = 16, wb_katakana = 18,
  wb_regional_indicator = 21,
  wb_none = 0x7F,  // before the start and after the end of the text
};
// A table byte holds the class in its low seven bits and the pictographic flag in the top bit, so
// it must be masked before it is compared with a class.
constexpr std::uint8_t wb_mask = 0x7F;
constexpr std::uint8_t wb_extended_pictographic = 0x80;

inline bool is_ah_letter(std::uint8_t v) noexcept {
  return v == wb_aletter || v == wb_hebrew_letter;
}
inline bool is_ignored(std::uint8_t v) noexcept {
  return v == wb_extend || v == wb_format || v == wb_zwj;
}
inline bool is_newline(std::uint8_t v) noexcept {
  return v == wb_cr || v == wb_lf || v == wb_newline;
}
inline bool is_mid_num_let_q(std::uint8_t v) noexcept {
  return v == wb_mid_num_let || v == wb_single_quote;
}

// The Word_Break value of the first code point at or after p that is not Extend, Format or
// ZWJ; wb_none at the end.
std::uint8_t look_ahead(const uchar* p, const uchar* e) noexcept {
  while (p != e) {
    const decoded d = decode_next(p, e);
    const std::uint8_t v = word_of(d.cp) & wb_mask;
    if (!is_ignored(v)) return v;
    p = d.pos;
  }
  return wb_none;
}

}  // namespace

namespace internal {

const case_data::uchar* case_data::next_boundary(const uchar* p, const uchar* e) noexcept {
  decoded d = decode_next(p, e);
  // WB3 to WB3d look at true neighbours, so raw takes ignored code points too, while prev and
  // prev2 pass over them. After a letter and a ZWJ, raw is the ZWJ and prev is still the letter.
  std::uint8_t raw = word_of(d.cp);            // the previous code point, not skipping
  std::uint8_t prev = raw & wb_mask;           // the previous one after WB4
  std::uint8_t prev2 = wb_none;                // the one before that
  unsigned regional = prev == wb_regional_indicator ? 1 : 0;  // RIs ending at prev
  p = d.pos;
  while (p != e) {
    d = decode_next(p, e);
    const std::uint8_t byte = word_of(d.cp);
    const std::uint8_t cur = byte & wb_mask;
    const std::uint8_t raw_prev = raw & wb_mask;
    raw = byte;
    // The empty branches mean no break: they skip the join test and go on to the update at the
    // bottom. Newlines must be tested before WB4, or an Extend after a line feed would be passed
    // over instead of starting a new segment.
    if (raw_prev == wb_cr && cur == wb_lf) {                               // WB3
    } else if (is_newline(raw_prev) || is_newline(cur)) {                 // WB3a, WB3b
      return p;
    } else if (raw_prev == wb_zwj && (byte & wb_extended_pictographic)) {  // WB3c
    } else if (raw_prev == wb_wseg_space && cur == wb_wseg_space) {        // WB3d
    } else if (is_ignored(cur)) {                                          // WB4
      // Only p and raw move on, so in "a", combining accent, "b" the b is still tested against the
      // a.
      p = d.pos;
      continue;
    } else {
      bool join = false;
      if (is_ah_letter(prev)) {
        if (is_ah_letter(cur) || cur == wb_numeric || cur == wb_extend_num_let) {  // WB5, 9, 13a
          join = true;
        } else if (cur == wb_mid_letter || is_mid_num_let_q(cur)) {        // WB6
          // In "can't" the apostrophe joins the n because a t follows, and WB7 then joins the t
          // through prev2. In "dogs' " the look-ahead meets a space, so the break falls before the
          // apostrophe.
          join = is_ah_letter(look_ahead(d.pos, e));
        }
        if (!join && prev == wb_hebrew_letter) {
          if (cur == wb_single_quote) join = true;                        // WB7a
          else if (cur == wb_double_quote)                                // WB7b
            join = look_ahead(d.pos, e) == wb_hebrew_letter;
        }
      } else if (prev == wb_numeric) {
        if (cur == wb_numeric || is_ah_letter(cur) || cur == wb_extend_num_let) {  // WB8, 10, 13a
          join = true;
        } else if (cur == wb_mid_num || is_mid_num_let_q(cur)) {           // WB12
          join = look_ahead(d.pos, e) == wb_numeric;
        }
      } else if (prev == wb_mid_letter || is_mid_num_let_q(prev) || prev == wb_mid_num ||
                 prev == wb_double_quote) {
        if (is_ah_letter(prev2) && is_ah_letter(cur) && prev != wb_mid_num &&
            prev != wb_double_quote) {
          join = true;                                                     // WB7
        } else if (prev2 == wb_hebrew_letter && prev == wb_double_quote &&
                   cur == wb_hebrew_letter) {
          join = true;                                                     // WB7c
        } else if (prev2 == wb_numeric && cur == wb_numeric && prev != wb_mid_letter &&
                   prev != wb_double_quote) {
          join = true;                                                     // WB11
        }
      } else if (prev == wb_katakana) {
        join = cur == wb_katakana || cur == wb_extend_num_let;             // WB13, 13a
      } else if (prev == wb_extend_num_let) {
        join = cur == wb_extend_num_let || is_ah_letter(cur) || cur == wb_numeric ||
               cur == wb_katakana;                                         // WB13a, 13b
      } else if (prev == wb_regional_indicator) {
        // An odd count means the last indicator is still unpaired. With four in a row, the second
        // joins at count 1 and the third sees count 2 and breaks, which gives two pairs.
        join = cur == wb_regional_indicator && (regional & 1);             // WB15, 16
      }
      if (!join) return p;                                                 // WB999
    }
    // No boundary before the code point at p: it becomes the previous one.
    regional = cur == wb_regional_indicator ? (prev == wb_regional_indicator ? regional + 1 : 1)
                                            : 0;
    prev2 = prev;
    prev = cur;
    p = d.pos;
  }
  return e;
}

std::size_t next_word_boundary(std::string_view text, std::size_t pos) {
  // This also keeps an empty range away from next_boundary, which decodes before it tests for the
  // end.
  if (pos >= text.size()) return text.size();
  const uchar* s = bytes(text);
  return static_cast<std::size_t>(next_boundary(s + pos, s + text.size()) - s);
}

}  // namespace internal

}  // namespace quillomat
