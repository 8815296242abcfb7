#pragma once
// UTF-8 validation, decoding (forwards and backwards), code-point iteration and conversions.
// Ill-formed bytes decode to U+FFFD by maximal subparts; nothing here throws for bad text.
//
// The decoder is inline: the matcher and the Unicode code walk texts with it in their hot
// loops, and a call per code point would cost more than the decoding itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

namespace quillomat {

inline constexpr char32_t replacement_code_point = 0xFFFD;

struct utf8_decoded {
  const char* position;  // forwards: after the sequence; backwards: where it begins
  char32_t code_point;
};

namespace internal {

inline constexpr bool utf8_is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether a continuation byte may follow a lead byte as its second byte, from the table of
// well-formed sequences. The allowed ranges are bit masks with, per lead byte, one bit for
// each half (three-byte leads) or quarter (four-byte leads) of 80..BF, so the check is one
// shift: after E0 only A0..BF (no overlongs), after ED only 80..9F (no surrogates), after F0
// only 90..BF (no overlongs), after F4 only 80..8F (nothing above U+10FFFF).
inline constexpr bool utf8_lead3_takes(unsigned lead, unsigned continuation) {
  constexpr std::uint32_t halves = 0xF7FFFFFEu;  // two bits per E0..EF; E0 = 10, ED = 01
  return (halves >> (2 * (lead & 0x0F) + ((continuation >> 5) & 1))) & 1;
}
inline constexpr bool utf8_lead4_takes(unsigned lead, unsigned continuation) {
  constexpr std::uint32_t quarters = 0x1FFFEu;  // four bits per F0..F4; F0 = 1110, F4 = 0001
  return (quarters >> (4 * (lead - 0xF0) + ((continuation >> 4) & 3))) & 1;
}
// The same for any second byte.
inline constexpr bool utf8_fits_after_lead3(unsigned lead, unsigned second) {
  return utf8_is_continuation(static_cast<unsigned char>(second)) && utf8_lead3_takes(lead, second);
}
inline constexpr bool utf8_fits_after_lead4(unsigned lead, unsigned second) {
  return utf8_is_continuation(static_cast<unsigned char>(second)) && utf8_lead4_takes(lead, second);
}

// A sequence at pos that is cut off or ill-formed: the replacement over its maximal subpart
// (the lead byte and each following byte that still fits, stopping at the first that does
// not or at the end).
inline utf8_decoded utf8_decode_next_ill_formed(const char* pos, const char* end,
                                                char32_t replacement) {
  const auto* p = reinterpret_cast<const unsigned char*>(pos);
  const unsigned lead = p[0];
  const std::ptrdiff_t left = end - pos;
  std::ptrdiff_t subpart = 1;  // also for 80..C1 and F5..FF, which cannot start a sequence
  if (lead >= 0xC2 && lead < 0xE0) {
    // The only way a two-byte sequence fails is at its second byte.
  } else if (lead >= 0xE0 && lead < 0xF0) {
    if (left >= 2 && utf8_fits_after_lead3(lead, p[1])) subpart = 2;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    if (left >= 2 && utf8_fits_after_lead4(lead, p[1])) {
      subpart = 2;
      if (left >= 3 && utf8_is_continuation(p[2])) subpart = 3;
    }
  }
  return {pos + subpart, replacement};
}

// The code point ending at pos by the general rule: the nearest byte before pos that is not a
// continuation byte is the candidate start; if a forward decoding from it, bounded by pos,
// ends exactly at pos, that is the answer, otherwise the byte before pos on its own gives
// the replacement.
inline utf8_decoded utf8_decode_prev_general(const char* start, const char* pos);

}  // namespace internal

// Requires pos != end. A well-formed sequence is decoded inline with one test (the
// continuation bytes are checked together, and the code point is the bytes' weighted sum less
// their tag bits); the rest goes to the ill-formed path.
[[gnu::always_inline]] inline utf8_decoded utf8_decode_next(
    const char* pos, const char* end, char32_t replacement = replacement_code_point) {
  const auto* p = reinterpret_cast<const unsigned char*>(pos);
  const char32_t lead = p[0];
  // Not marked likely: laid out this way, text that is mostly non-ASCII runs without an
  // extra jump per code point, and ASCII loses nothing.
  if (lead >= 0x80) {
    const std::ptrdiff_t left = end - pos;
    if (lead < 0xE0) {
      if (lead >= 0xC2 && left >= 2 && internal::utf8_is_continuation(p[1])) [[likely]]
        return {pos + 2, (lead << 6) + p[1] - 0x3080};
    } else if (lead < 0xF0) {
      if (left >= 3) [[likely]] {
        const char32_t b1 = p[1], b2 = p[2];
        if (((b1 << 8 | b2) & 0xC0C0) == 0x8080 && internal::utf8_lead3_takes(lead, b1)) [[likely]]
          return {pos + 3, (lead << 12) + (b1 << 6) + b2 - 0xE2080};
      }
    } else if (lead < 0xF5) {
      if (left >= 4) [[likely]] {
        const char32_t b1 = p[1], b2 = p[2], b3 = p[3];
        if (((b1 << 16 | b2 << 8 | b3) & 0xC0C0C0) == 0x808080 &&
            internal::utf8_lead4_takes(lead, b1)) [[likely]]
          return {pos + 4, (lead << 18) + (b1 << 12) + (b2 << 6) + b3 - 0x3C82080};
      }
    }
    return internal::utf8_decode_next_ill_formed(pos, end, replacement);
  }
  return {pos + 1, lead};
}

// Requires pos != start; the code point ending at pos. A well-formed sequence ending at pos is
// the answer of the general rule too (its lead byte is the nearest non-continuation byte), so
// it is recognised inline; everything else takes the general rule.
[[gnu::always_inline]] inline utf8_decoded utf8_decode_prev(const char* start, const char* pos) {
  const auto* q = reinterpret_cast<const unsigned char*>(pos);
  const char32_t last = q[-1];
  if (last < 0x80) [[likely]]
    return {pos - 1, last};
  const std::ptrdiff_t before = pos - start;
  if (internal::utf8_is_continuation(q[-1]) && before >= 2) {
    const char32_t b2 = q[-2];
    if (b2 >= 0xC2 && b2 < 0xE0) return {pos - 2, (b2 << 6) + last - 0x3080};
    if (internal::utf8_is_continuation(q[-2]) && before >= 3) {
      const char32_t b3 = q[-3];
      if (b3 >= 0xE0 && b3 < 0xF0 && internal::utf8_lead3_takes(b3, b2))
        return {pos - 3, (b3 << 12) + (b2 << 6) + last - 0xE2080};
      if (internal::utf8_is_continuation(q[-3]) && before >= 4) {
        const char32_t b4 = q[-4];
        if (b4 >= 0xF0 && b4 < 0xF5 && internal::utf8_lead4_takes(b4, b3))
          return {pos - 4, (b4 << 18) + (b3 << 12) + (b2 << 6) + last - 0x3C82080};
      }
    }
  }
  return internal::utf8_decode_prev_general(start, pos);
}

namespace internal {

inline utf8_decoded utf8_decode_prev_general(const char* start, const char* pos) {
  // A sequence is at most four bytes long, so the one ending at pos begins at pos - 4 at the
  // earliest. A lead byte further back cannot reach pos; looking further would make a walk
  // over a long run of continuation bytes quadratic and changes no result.
  const char* const limit = pos - start > 4 ? pos - 4 : start;
  const char* candidate = pos - 1;
  while (candidate > limit && utf8_is_continuation(static_cast<unsigned char>(*candidate)))
    --candidate;
  // An ASCII byte ends its own sequence, so only a lead byte (C0..FF) can reach pos.
  if (static_cast<unsigned char>(*candidate) >= 0xC0) {
    const utf8_decoded forward = utf8_decode_next(candidate, pos, replacement_code_point);
    if (forward.position == pos) return {candidate, forward.code_point};
  }
  return {pos - 1, replacement_code_point};
}

}  // namespace internal

// 1, 2, 3 or 4 from the lead byte alone (continuation and invalid lead bytes give 1).
inline std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

// A bidirectional iterator over the code points of a UTF-8 text, decoding as
// utf8_decode_next and utf8_decode_prev do. Dereferencing yields the code point by value.
// Two iterators are equal when they stand at the same byte.
class utf8_iterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = char32_t;
  using difference_type = std::ptrdiff_t;
  using reference = char32_t;
  using pointer = void;

  utf8_iterator() = default;

  char32_t operator*() const { return code_point_; }
  // Where the current code point begins, and where the following one begins.
  const char* position() const { return current_; }
  const char* next_position() const { return next_; }
  std::size_t offset() const { return static_cast<std::size_t>(current_ - text_.data()); }
  std::string_view text() const { return text_; }

  utf8_iterator& operator++();
  utf8_iterator operator++(int) {
    utf8_iterator before = *this;
    ++*this;
    return before;
  }
  utf8_iterator& operator--();
  utf8_iterator operator--(int) {
    utf8_iterator before = *this;
    --*this;
    return before;
  }

  friend bool operator==(const utf8_iterator& a, const utf8_iterator& b) {
    return a.current_ == b.current_;
  }

 private:
  friend utf8_iterator utf8_iterator_begin(std::string_view text);
  friend utf8_iterator utf8_iterator_end(std::string_view text);
  friend void utf8_iterator_increment(utf8_iterator& it);
  friend void utf8_iterator_decrement(utf8_iterator& it);

  // The iterator keeps the view (pointer and size), not a reference to a view object, so an
  // iterator made from a temporary view stays valid as long as the text itself.
  std::string_view text_;
  const char* current_ = nullptr;
  const char* next_ = nullptr;
  char32_t code_point_ = 0;
};

// At the first code point (decoded already); for an empty text equal to the end.
inline utf8_iterator utf8_iterator_begin(std::string_view text) {
  utf8_iterator it;
  it.text_ = text;
  it.current_ = it.next_ = text.data();
  if (!text.empty()) {
    const utf8_decoded d = utf8_decode_next(text.data(), text.data() + text.size());
    it.next_ = d.position;
    it.code_point_ = d.code_point;
  }
  return it;
}

// Past the last code point.
inline utf8_iterator utf8_iterator_end(std::string_view text) {
  utf8_iterator it;
  it.text_ = text;
  it.current_ = it.next_ = text.data() + text.size();
  return it;
}

// To the following code point; at the end it stays there (the code point is kept).
inline void utf8_iterator_increment(utf8_iterator& it) {
  const char* const end = it.text_.data() + it.text_.size();
  it.current_ = it.next_;
  if (it.current_ == end) return;
  const utf8_decoded d = utf8_decode_next(it.current_, end);
  it.next_ = d.position;
  it.code_point_ = d.code_point;
}

// To the preceding code point; at the start it stays there.
inline void utf8_iterator_decrement(utf8_iterator& it) {
  it.next_ = it.current_;
  if (it.current_ == it.text_.data()) return;
  const utf8_decoded d = utf8_decode_prev(it.text_.data(), it.current_);
  it.current_ = d.position;
  it.code_point_ = d.code_point;
}

inline utf8_iterator& utf8_iterator::operator++() {
  utf8_iterator_increment(*this);
  return *this;
}

inline utf8_iterator& utf8_iterator::operator--() {
  utf8_iterator_decrement(*this);
  return *this;
}

// The code points of a text as a range: for (char32_t c : utf8_code_points(text)).
struct utf8_code_point_range {
  std::string_view text;
  utf8_iterator begin() const { return utf8_iterator_begin(text); }
  utf8_iterator end() const { return utf8_iterator_end(text); }
};
inline utf8_code_point_range utf8_code_points(std::string_view text) { return {text}; }

bool is_valid_utf8(std::string_view text);
// Every byte at most 0x7E.
bool is_ascii(std::string_view text);

// Each gives the empty string for input that is not well-formed in its encoding.
std::u16string utf8_to_utf16(std::string_view text);
std::u32string utf8_to_utf32(std::string_view text);
std::string utf32_to_utf8(std::u32string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// A text file of undeclared encoding as UTF-8 (BOMs, UTF-16 with a mark, else ISO 8859-1).
std::string read_text_file_as_utf8(const std::filesystem::path& path);

// The text in double quotes for a log line or an error message: quotes and backslashes
// escaped, control bytes as \n, \r, \t or \xNN, and every byte from 0x80 as \xNN unless the
// whole text is well-formed UTF-8. fmt's "{:?}" aborts on some ill-formed texts.
std::string quote_for_log(std::string_view text);

}  // namespace quillomat
