/*
 * Maps case, folds, title-cases by word, normalises, compares and searches UTF-8 text, driven by
 * constant Unicode tables. Text is decoded one code point at a time; the `*_into` functions append
 * their results to one preallocated `output_buffer`, while comparing and finding pull code points
 * from a stream object and build no string. Case, word-break and normalisation data come from
 * two-stage table lookups, and ASCII bytes mostly bypass these. Decomposition reorders combining
 * marks in a small fixed run before writing them; composition keeps the whole text in a vector,
 * because a later mark can still change an earlier starter. The functions share no mutable state.
 */
#include "foundation/StringUtilsCase.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "foundation/StringUtilsUnicode.h"
#include "foundation/StringUtilsUtf8.h"

namespace quillomat {

namespace internal::case_tables {
// Constant data: nothing runs when the library is loaded.
#include "foundation/StringUtilsCaseTables.inc"
}  // namespace internal::case_tables

namespace {

using namespace internal::case_tables;
using uchar = unsigned char;

// ---------------------------------------------------------------------------------------
// Decoding with the shared inline decoder, on unsigned bytes.

struct decoded {
  const uchar* pos;  // forwards: after the sequence; backwards: where it begins
  char32_t cp;
};

// Bytes are handled as unsigned throughout, so tests such as `*p < 0x80` hold whether or not plain
// char is signed; the casts to the decoder's char pointers are confined to these wrappers.
inline decoded decode_next(const uchar* p, const uchar* e) noexcept {
  const utf8_decoded d = utf8_decode_next(reinterpret_cast<const char*>(p),
                                          reinterpret_cast<const char*>(e));
  return {reinterpret_cast<const uchar*>(d.position), d.code_point};
}

// The code point ending at p (p != s), the same one that forward decoding yields there.
inline decoded decode_prev(const uchar* s, const uchar* p) noexcept {
  const utf8_decoded d = utf8_decode_prev(reinterpret_cast<const char*>(s),
                                          reinterpret_cast<const char*>(p));
  return {reinterpret_cast<const uchar*>(d.position), d.code_point};
}

inline const uchar* bytes(std::string_view text) noexcept {
  return reinterpret_cast<const uchar*>(text.data());
}

// ---------------------------------------------------------------------------------------
// Table lookups; the decoder never yields a value above U+10FFFF.

inline const case_record& case_of(char32_t cp) noexcept {
  // Two-stage lookup: the first table maps each block of 128 code points to a block number, and
  // the second holds the record index for that block and the low seven bits. U+0130 reads
  // case_stage1[2] and then entry 0x30 of the chosen block. Equal blocks can share storage this
  // way.
  return case_records[case_stage2[(std::size_t{case_stage1[cp >> 7]} << 7) | (cp & 0x7F)]];
}
inline std::uint8_t word_of(char32_t cp) noexcept {
  return word_stage2[(std::size_t{word_stage1[cp >> 7]} << 7) | (cp & 0x7F)];
}
inline const norm_record& norm_of(char32_t cp) noexcept {
  return norm_records[norm_stage2[(std::size_t{norm_stage1[cp >> 7]} << 7) | (cp & 0x7F)]];
}
// Records store signed distances, not target code points, so a delta of 0 leaves the code point as
// it is and a whole alphabet can use one record.
inline char32_t shifted(char32_t cp, std::int32_t delta) noexcept {
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + delta);
}
// The unsigned subtraction makes one comparison test both ends of the range: anything below 'A'
// wraps to a huge value and fails `< 26u`.
inline char32_t ascii_lower(char32_t c) noexcept { return c - U'A' < 26u ? c + 32 : c; }
inline char32_t ascii_upper(char32_t c) noexcept { return c - U'a' < 26u ? c - 32 : c; }
inline char32_t fold_simple(char32_t cp) noexcept {
  return cp < 0x80 ? ascii_lower(cp) : shifted(cp, case_of(cp).fold);
}

// ---------------------------------------------------------------------------------------
// Output: one buffer of three times the input, which no mapping outgrows (U+0390 becomes
// three 2-byte code points, a Hangul syllable three 3-byte jamo, an ill-formed byte the
// three bytes of U+FFFD). Every write checks that bound in debug builds.

class output_buffer {
 public:
  // The size test comes before the multiplication so that `input_size * 3` cannot wrap round to a
  // small buffer. pos_ and end_ point into buffer_, which is why the writers take this object by
  // reference; a copy would keep pointers into the other object's storage.
  explicit output_buffer(std::size_t input_size) {
    if (input_size > buffer_.max_size() / 3) throw std::bad_alloc();
    buffer_.resize(input_size * 3);
    pos_ = buffer_.data();
    end_ = pos_ + buffer_.size();
  }

  void put_ascii(char c) noexcept {
    assert(end_ - pos_ >= 1);
    *pos_++ = c;
  }
  void put_ascii_run(const uchar* p, std::size_t n) noexcept {
    assert(static_cast<std::size_t>(end_ - pos_) >= n);
    std::memcpy(pos_, p, n);
    pos_ += n;
  }
  // Writes the shortest UTF-8 form for the value. U+0307 takes the two-byte branch: 0xC0 | 0x0C
  // gives 0xCC and 0x80 | 0x07 gives 0x87.
  void put(char32_t cp) noexcept {
    if (cp < 0x80) {
      assert(end_ - pos_ >= 1);
      *pos_++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      assert(end_ - pos_ >= 2);
      pos_[0] = static_cast<char>(0xC0 | (cp >> 6));
      pos_[1] = static_cast<char>(0x80 | (cp & 0x3F));
      pos_ += 2;
    } else if (cp < 0x10000) {
      assert(end_ - pos_ >= 3);
      pos_[0] = static_cast<char>(0xE0 | (cp >> 12));
      pos_[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      pos_[2] = static_cast<char>(0x80 | (cp & 0x3F));
      pos_ += 3;
    } else {
      assert(end_ - pos_ >= 4);
      pos_[0] = static_cast<char>(0xF0 | (cp >> 18));
      pos_[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      pos_[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      pos_[3] = static_cast<char>(0x80 | (cp & 0x3F));
      pos_ += 4;
    }
  }
  // A SpecialCasing or full folding entry: count, then the code points.
  void put_special(const char16_t* entry) noexcept {
    // entry[0] is the count, so the code points sit at indexes 1 to count inclusive.
    for (unsigned i = 1; i <= entry[0]; ++i) put(entry[i]);
  }

  // Ends the buffer's use: it is cut to the bytes written and then moved out, so the call needs an
  // rvalue and nothing may be put afterwards. The length has to be taken from pos_ before the
  // resize, since shrink_to_fit may move the storage.
  std::string finish() && {
    buffer_.resize(static_cast<std::size_t>(pos_ - buffer_.data()));
    buffer_.shrink_to_fit();
    return std::move(buffer_);
  }

 private:
  std::string buffer_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

const uchar* ascii_run_end(const uchar* p, const uchar* e) noexcept {
  while (p != e && *p < 0x80) ++p;
  return p;
}

// ---------------------------------------------------------------------------------------
// Case mapping

// Final_Sigma: a Cased code point before the sigma and none after it, Case_Ignorable code
// points skipped on both sides; the scans reach over the whole text.
bool is_final_sigma(const uchar* s, const uchar* at, const uchar* after,
                    const uchar* e) noexcept {
  // Looks backwards first, for the nearest code point that is not Case_Ignorable. In "ΑΣ" the
  // second letter is final; in "ΑΣΑ" the forward scan meets a cased letter, and in a lone "Σ" the
  // backward scan finds nothing, so neither of those is final.
  const uchar* p = at;
  bool cased_before = false;
  while (p != s) {
    const decoded d = decode_prev(s, p);
    p = d.pos;
    if (is_case_ignorable_code_point(d.cp)) continue;
    cased_before = is_cased_code_point(d.cp);
    break;
  }
  if (!cased_before) return false;
  for (p = after; p != e;) {
    const decoded d = decode_next(p, e);
    p = d.pos;
    if (is_case_ignorable_code_point(d.cp)) continue;
    return !is_cased_code_point(d.cp);
  }
  return true;
}

// Lower-cases [from, to) of the text [s, e).
void lower_into(output_buffer& out, const uchar* s, const uchar* from, const uchar* to,
                const uchar* e) {
  // `to` must lie on a code point boundary, because the loop stops on equality and a sequence
  // reaching across it would step past. Decoding is bounded by e and the sigma test gets s and e,
  // so a part of a text is lowered just as it would be within the whole.
  const uchar* p = from;
  while (p != to) {
    if (*p < 0x80) {
      out.put_ascii(static_cast<char>(ascii_lower(*p)));
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    // U+0130 is the one code point here whose lower case has two code points, i and the combining
    // dot U+0307. It grows from two bytes to three, within the buffer's bound.
    if (d.cp == 0x130) {
      out.put_ascii('i');
      out.put(0x307);
    } else if (d.cp == 0x3A3) {
      // The choice depends on the neighbours, so it cannot come from the per-code-point table:
      // U+03C2 at the end of a word, U+03C3 elsewhere.
      out.put(is_final_sigma(s, p, d.pos, e) ? 0x3C2 : 0x3C3);
    } else {
      out.put(shifted(d.cp, case_of(d.cp).lower));
    }
    p = d.pos;
  }
}

void upper_into(output_buffer& out, const uchar* p, const uchar* e) {
  while (p != e) {
    if (*p < 0x80) {
      out.put_ascii(static_cast<char>(ascii_upper(*p)));
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    const case_record& r = case_of(d.cp);
    // Index 0 means that there is no multi-code-point mapping, so entry 0 of case_special can
    // never be selected; the simple delta applies instead.
    if (r.full_upper)
      out.put_special(&case_special[r.full_upper]);
    else
      out.put(shifted(d.cp, r.upper));
    p = d.pos;
  }
}

void fold_into(output_buffer& out, const uchar* p, const uchar* e) {
  while (p != e) {
    if (*p < 0x80) {
      out.put_ascii(static_cast<char>(ascii_lower(*p)));
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    const case_record& r = case_of(d.cp);
    if (r.full_fold) {
      const char16_t* f = &case_special[r.full_fold];
      // Each code point of a full folding is simple-folded as well, just as `fold_stream` does;
      // the two must stay in step for folded strings and caseless comparison to agree.
      for (unsigned i = 1; i <= f[0]; ++i) out.put(fold_simple(f[i]));
    } else {
      out.put(shifted(d.cp, r.fold));
    }
    p = d.pos;
  }
}

// Not a plain byte copy: decoding and encoding again turns ill-formed input into U+FFFD, so this
// mode returns well-formed text as the mapping modes do.
void copy_into(output_buffer& out, const uchar* p, const uchar* e) {
  while (p != e) {
    const decoded d = decode_next(p, e);
    out.put(d.cp);
    p = d.pos;
  }
}

// ---------------------------------------------------------------------------------------
// Word boundaries (UAX #29)

enum word_break : std::uint8_t {
  wb_other = 0, wb_cr = 1, wb_lf = 2, wb_newline = 3, wb_extend = 4, wb_zwj = 5,
  wb_format = 6, wb_single_quote = 7, wb_double_quote = 8, wb_mid_num_let = 9,
  wb_mid_letter = 10, wb_mid_num = 11, wb_extend_num_let = 12, wb_wseg_space = 13,
  wb_numeric = 14, wb_aletter = 15, wb_hebrew_letter = 16, wb_katakana = 18,
  wb_regional_indicator = 21,
  wb_none = 0x7F,  // before the start and after the end of the text
};
// A table byte holds the Word_Break value in its low seven bits and the Extended_Pictographic flag
// in the top bit. Mask it before comparing with the enumerators, or a flagged code point matches
// none of them.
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
  // Supplies the one code point of context that rules WB6, WB7b and WB12 need beyond the current
  // one. The main loop does not advance, so the code points seen here are visited again.
  while (p != e) {
    const decoded d = decode_next(p, e);
    const std::uint8_t v = word_of(d.cp) & wb_mask;
    if (!is_ignored(v)) return v;
    p = d.pos;
  }
  return wb_none;
}

// p must be a boundary and not the end; returns the next boundary.
const uchar* next_boundary(const uchar* p, const uchar* e) noexcept {
  // Carries two views of what came before: `raw` is the code point directly before p, for the
  // rules that come ahead of WB4, while prev and prev2 leave out Extend, Format and ZWJ. In
  // "can't" the quote joins because look_ahead finds the t (WB6), and the t then joins because
  // prev is the quote and prev2 a letter (WB7).
  decoded d = decode_next(p, e);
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
    // The order of this chain is the precedence of the rules. Branches with an empty body mean "no
    // boundary" and fall through to the state update below; CR LF has to be tested before the
    // newline rule, which would split it.
    if (raw_prev == wb_cr && cur == wb_lf) {                               // WB3
    } else if (is_newline(raw_prev) || is_newline(cur)) {                 // WB3a, WB3b
      return p;
    } else if (raw_prev == wb_zwj && (byte & wb_extended_pictographic)) {  // WB3c
    } else if (raw_prev == wb_wseg_space && cur == wb_wseg_space) {        // WB3d
    } else if (is_ignored(cur)) {                                          // WB4
      // Skips the state update, so prev, prev2 and regional still describe the text before the
      // ignored code point. raw was already replaced, which lets a ZWJ be seen by WB3c on the next
      // round.
      p = d.pos;
      continue;
    } else {
      bool join = false;
      if (is_ah_letter(prev)) {
        if (is_ah_letter(cur) || cur == wb_numeric || cur == wb_extend_num_let) {  // WB5, 9, 13a
          join = true;
        } else if (cur == wb_mid_letter || is_mid_num_let_q(cur)) {        // WB6
          // Joins only if a letter follows the punctuation, so "can't" stays whole, while in
          // "end." the full stop is split off.
          join = is_ah_letter(look_ahead(d.pos, e));
        }
        // A Hebrew letter keeps a following single quote even with no letter after it; a double
        // quote needs another Hebrew letter behind it.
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
        // Second half of the rules that look across punctuation: prev is the mark and prev2 what
        // stood before it. In "3.14" the full stop joined through WB12, and the 1 joins here
        // because prev2 and cur are both numeric.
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
        // Regional indicators pair up from the left. With four in a row, the count is 1 at the
        // second, which joins, and 2 at the third, which starts a new pair.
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

void title_into(output_buffer& out, const uchar* s, const uchar* e) {
  // The start of the text is a boundary and each later p is one returned by next_boundary, which
  // meets that function's precondition.
  const uchar* p = s;
  while (p != e) {
    const uchar* word_end = next_boundary(p, e);
    while (p != word_end) {
      const decoded d = decode_next(p, e);
      p = d.pos;
      // Code points ahead of the first cased one are copied unchanged, and that one alone gets the
      // title mapping: "3rd" is a single word and becomes "3Rd". A word with nothing cased leaves
      // p at word_end, so the lower_into call below does nothing.
      if (is_cased_code_point(d.cp)) {
        const case_record& r = case_of(d.cp);
        if (r.full_title)
          out.put_special(&case_special[r.full_title]);
        else
          out.put(shifted(d.cp, r.title));
        break;
      }
      out.put(d.cp);
    }
    // Passes the bounds of the whole text, not of the word, so that a sigma is judged by the same
    // context as in plain lower-casing.
    lower_into(out, s, p, word_end, e);
    p = word_end;
  }
}

// ---------------------------------------------------------------------------------------
// Code point streams for comparing and finding: next() gives the next code point or
// end_of_text.

constexpr std::int32_t end_of_text = -1;

class plain_stream {
 public:
  plain_stream(const uchar* p, const uchar* e) noexcept : p_(p), e_(e) {}
  // Code points are never negative, so -1 cannot be mistaken for one, not even for U+0000.
  std::int32_t next() noexcept {
    if (p_ == e_) return end_of_text;
    if (*p_ < 0x80) return *p_++;
    const decoded d = decode_next(p_, e_);
    p_ = d.pos;
    return static_cast<std::int32_t>(d.cp);
  }
  // Gives this class the interface find_streams expects; without folding, a code point never
  // yields more than one value.
  bool has_pending() const noexcept { return false; }
  const uchar* position() const noexcept { return p_; }

 private:
  const uchar* p_;
  const uchar* e_;
};

// Full case folding on the fly: a code point with a full folding yields its code points one
// at a time before the next one is decoded; every yielded code point is simple-folded.
class fold_stream {
 public:
  fold_stream(const uchar* p, const uchar* e) noexcept : p_(p), e_(e) {}
  std::int32_t next() noexcept {
    // Pending code points come out before the end test, because a folding at the very end of the
    // text leaves p_ == e_ while some of it is still to be delivered.
    if (pending_ != pending_end_) return static_cast<std::int32_t>(fold_simple(*pending_++));
    if (p_ == e_) return end_of_text;
    if (*p_ < 0x80) return static_cast<std::int32_t>(ascii_lower(*p_++));
    const decoded d = decode_next(p_, e_);
    p_ = d.pos;
    const case_record& r = case_of(d.cp);
    if (r.full_fold) {
      const char16_t* f = &case_special[r.full_fold];
      // f[1] is returned at once and the rest queued. For ß the entry is 2, 's', 's': pending_ is
      // f + 2 and pending_end_ f + 3, one code point left. With a count of 1 both are equal and
      // nothing is pending.
      pending_ = f + 2;
      pending_end_ = f + 1 + f[0];
      return static_cast<std::int32_t>(fold_simple(f[1]));
    }
    return static_cast<std::int32_t>(shifted(d.cp, r.fold));
  }
  bool has_pending() const noexcept { return pending_ != pending_end_; }
  // Already lies behind the whole source code point while its folding is still being delivered, so
  // it is an exact match end only when has_pending() is false.
  const uchar* position() const noexcept { return p_; }

 private:
  const uchar* p_;
  const uchar* e_;
  const char16_t* pending_ = nullptr;
  const char16_t* pending_end_ = nullptr;
};

// Orders by code point value and puts a text before its own extensions. Streams are taken by
// value, so the caller's copies do not advance. With fold_stream, "ß" and "ss" yield the same
// sequence and compare equal.
template <typename Stream>
std::int32_t compare_streams(Stream a, Stream b) noexcept {
  for (;;) {
    const std::int32_t x = a.next();
    const std::int32_t y = b.next();
    if (x != y) {
      if (x == end_of_text) return -1;
      if (y == end_of_text) return 1;
      return x < y ? -1 : 1;
    }
    if (x == end_of_text) return 0;
  }
}

std::size_t common_prefix(const uchar* a, const uchar* b, std::size_t n) noexcept {
  std::size_t i = 0;
  // Compares eight bytes at a time; memcpy makes the loads valid at any alignment.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      // The first differing byte in memory is the lowest on little-endian machines and the highest
      // on big-endian ones, hence the two bit counts. If the third byte is the first to differ on
      // little-endian, between 16 and 23 trailing bits are zero, and >> 3 gives 2.
      const std::uint64_t diff = x ^ y;
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
      else
        return i + static_cast<std::size_t>(std::countl_zero(diff) >> 3);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Tries a match at each code point of the text and reports byte offsets into the original; begin
// and end stay untouched on failure. The needle must not be empty, since its first code point is
// taken before the loop.
template <typename Stream>
bool find_streams(const uchar* ts, const uchar* te, const uchar* ns, const uchar* ne,
                  std::size_t& begin, std::size_t& end) noexcept {
  Stream needle_start(ns, ne);
  const std::int32_t first = needle_start.next();
  for (const uchar* start = ts; start != te;) {
    // Each attempt starts a fresh stream on a source code point, so a match cannot begin in the
    // middle of a folding.
    Stream text(start, te);
    const std::int32_t c = text.next();
    const uchar* next_start = text.position();
    if (c == first) {
      // Copies the needle stream after its first code point was taken, including any pending rest:
      // for the needle "ß" the copy still has the second s to deliver.
      Stream needle = needle_start;
      for (;;) {
        const std::int32_t y = needle.next();
        if (y == end_of_text) {
          // With a fold stream, "s" must not match half of "ß", since no byte offset could express
          // that end; "ss" uses up the folding and matches both bytes.
          if (text.has_pending()) break;  // the needle ends inside a folding
          begin = static_cast<std::size_t>(start - ts);
          end = static_cast<std::size_t>(text.position() - ts);
          return true;
        }
        const std::int32_t x = text.next();
        // Every later start sees less of the text, so none can match either.
        if (x == end_of_text) return false;
        if (x != y) break;
      }
    }
    start = next_start;
  }
  return false;
}

// A needle whose code points are well formed and not U+FFFD matches exactly where its bytes
// occur: every byte that is not a continuation byte starts a code point.
bool is_plain_needle(const uchar* p, const uchar* e) noexcept {
  while (p != e) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    // An ill-formed byte in the text also decodes to U+FFFD, so a needle holding that value can
    // match places where its bytes do not occur. Such needles go through the decoding search.
    if (d.cp == 0xFFFD) return false;
    p = d.pos;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Normalisation

constexpr char32_t hangul_first = 0xAC00;
constexpr char32_t hangul_last = 0xD7A3;
// hangul_t is one below the first trailing consonant, so that index 0 can stand for "no trailing
// consonant" in the arithmetic below.
constexpr char32_t hangul_l = 0x1100, hangul_v = 0x1161, hangul_t = 0x11A7;
constexpr unsigned hangul_v_count = 21, hangul_t_count = 28;
constexpr unsigned hangul_n_count = hangul_v_count * hangul_t_count;  // 588
constexpr unsigned stream_safe_limit = 30;
constexpr char32_t grapheme_joiner = 0x034F;

struct mark {
  char32_t cp;
  std::uint8_t ccc;
};

// Stable sort of a run of non-starters by combining class (runs are short).
void canonical_order(mark* m, std::size_t n) noexcept {
  for (std::size_t i = 1; i < n; ++i) {
    const mark x = m[i];
    std::size_t j = i;
    // The strict comparison keeps marks of equal class in their given order, which canonical
    // ordering requires: their order is significant.
    for (; j > 0 && m[j - 1].ccc > x.ccc; --j) m[j] = m[j - 1];
    m[j] = x;
  }
}

// Holds the current run of non-starters; a starter writes the run out in canonical order.
// Stream-safe text has runs of at most 30; a longer run is written out in pieces.
class decomposition_writer {
 public:
  explicit decomposition_writer(output_buffer& out) noexcept : out_(out) {}
  void add(char32_t cp, std::uint8_t ccc) noexcept {
    // A starter ends the run, because marks may not be reordered across it.
    if (ccc == 0) {
      flush();
      out_.put(cp);
      return;
    }
    if (size_ == capacity) flush();
    run_[size_++] = {cp, ccc};
  }
  void flush() noexcept {
    if (size_ == 0) return;
    canonical_order(run_, size_);
    for (std::size_t i = 0; i < size_; ++i) out_.put(run_[i].cp);
    size_ = 0;
  }

 private:
  static constexpr std::size_t capacity = 70;
  output_buffer& out_;
  mark run_[capacity];
  std::size_t size_ = 0;
};

void nfd_into(output_buffer& out, const uchar* p, const uchar* e) {
  decomposition_writer writer(out);
  unsigned non_starters = 0;
  while (p != e) {
    if (*p < 0x80) {
      // put_ascii_run writes to the output directly, past the writer, so waiting marks have to be
      // flushed first or they would land after the ASCII text.
      writer.flush();
      const uchar* run = ascii_run_end(p, e);
      out.put_ascii_run(p, static_cast<std::size_t>(run - p));
      p = run;
      non_starters = 0;
      continue;
    }
    const decoded d = decode_next(p, e);
    p = d.pos;
    const char32_t cp = d.cp;
    if (cp < 0xA0) {
      writer.add(cp, 0);
      non_starters = 0;
      continue;
    }
    if (cp >= hangul_first && cp <= hangul_last) {
      const unsigned s = cp - hangul_first;
      // Syllables decompose by arithmetic, without a table. For U+D55C, s is 10588: 10588 / 588 =
      // 18 gives U+1112, the remainder 4 gives vowel index 0, U+1161, and 4 % 28 gives U+11AB.
      writer.add(hangul_l + s / hangul_n_count, 0);
      writer.add(hangul_v + (s % hangul_n_count) / hangul_t_count, 0);
      if (s % hangul_t_count) writer.add(hangul_t + s % hangul_t_count, 0);
      non_starters = 0;
      continue;
    }
    const norm_record& r = norm_of(cp);
    // With the top bit set, the low bits add to the running count of non-starters; otherwise the
    // value replaces the count, since a starter broke the run.
    if (r.stream_safe & 0x80) {
      const unsigned k = r.stream_safe & 0x7F;
      // With 30 non-starters counted, one more gives 31 > 30, so U+034F goes in first. It has
      // class 0, so adding it also flushes the run, and counting restarts with the current code
      // point.
      if (non_starters + k > stream_safe_limit) {
        writer.add(grapheme_joiner, 0);
        non_starters = 0;
      }
      non_starters += k;
    } else {
      non_starters = r.stream_safe;
    }
    if (r.decomposition) {
      const char32_t* m = &norm_decompositions[r.decomposition];
      // The table entry is used as it stands, with no further decomposition, so entries must
      // already be fully decomposed. Each code point's class is looked up separately, as one entry
      // can hold a starter and its marks.
      for (unsigned i = 1; i <= m[0]; ++i) writer.add(m[i], norm_of(m[i]).ccc);
    } else {
      writer.add(cp, r.ccc);
    }
  }
  writer.flush();
}

// Returns 0 when the pair has no composite. Hangul is computed: U+1112 and U+1161 give U+D558, and
// that with U+11AB gives U+D55C. The second step demands a syllable without a trailing consonant,
// which the % 28 test checks.
char32_t compose_pair(char32_t a, char32_t b) noexcept {
  if (a - hangul_l < 19u && b - hangul_v < hangul_v_count)
    return hangul_first + ((a - hangul_l) * hangul_v_count + (b - hangul_v)) * hangul_t_count;
  if (a >= hangul_first && a <= hangul_last && (a - hangul_first) % hangul_t_count == 0 &&
      b > hangul_t && b < hangul_t + hangul_t_count)
    return a + (b - hangul_t);
  const composition_pair* first = std::begin(composition_pairs);
  const composition_pair* last = std::end(composition_pairs);
  // Binary search, so composition_pairs must be sorted by first and then by second.
  const composition_pair* it = std::lower_bound(
      first, last, std::pair{a, b}, [](const composition_pair& x, const std::pair<char32_t, char32_t>& k) {
        return x.first < k.first || (x.first == k.first && x.second < k.second);
      });
  if (it != last && it->first == a && it->second == b) return it->composite;
  return 0;
}

// Same encoding as output_buffer::put, but onto a growing string, for to_nfc, which does not use
// the fixed buffer.
void append_utf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string utf8_case_map(std::string_view text, case_mapping mode, const char* /*locale*/) {
  // The locale argument has no effect: results are the same for every locale. An unknown mode
  // falls to the default branch and copies the text.
  if (text.empty()) return {};
  output_buffer out(text.size());
  const uchar* s = bytes(text);
  const uchar* e = s + text.size();
  switch (mode) {
    case case_mapping::upper:
      upper_into(out, s, e);
      break;
    case case_mapping::lower:
      lower_into(out, s, s, e, e);
      break;
    case case_mapping::title:
      title_into(out, s, e);
      break;
    default:
      copy_into(out, s, e);
      break;
  }
  return std::move(out).finish();
}

std::string to_nfd(std::string_view text) {
  if (text.empty()) return {};
  output_buffer out(text.size());
  nfd_into(out, bytes(text), bytes(text) + text.size());
  return std::move(out).finish();
}

std::string search_fold(bool case_sensitive, std::string_view text) {
  // Decomposes before lower-casing, so precomposed and combining spellings meet in one form. This
  // is lower-casing, not full folding: "ß" stays "ß" here, while caseless_find treats it as "ss".
  std::string decomposed = to_nfd(text);
  if (case_sensitive) return decomposed;
  return utf8_case_map(decomposed, case_mapping::lower);
}

bool caseless_find(std::string_view text, std::string_view needle, bool caseless,
                   std::size_t& begin, std::size_t& end) {
  // An empty needle matches at offset 0, even in an empty text.
  if (needle.empty()) {
    begin = 0;
    end = 0;
    return true;
  }
  const uchar* ts = bytes(text);
  const uchar* te = ts + text.size();
  const uchar* ns = bytes(needle);
  const uchar* ne = ns + needle.size();
  // The matched range can differ in length from the needle: "fi" found in the ligature U+FB01
  // gives end - begin = 3 for a needle of 2 bytes.
  if (caseless) return find_streams<fold_stream>(ts, te, ns, ne, begin, end);
  if (is_plain_needle(ns, ne)) {
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos) return false;
    begin = at;
    end = at + needle.size();
    return true;
  }
  return find_streams<plain_stream>(ts, te, ns, ne, begin, end);
}

std::int32_t compare_case_folded(std::string_view a, std::string_view b, bool caseless) {
  const uchar* as = bytes(a);
  const uchar* bs = bytes(b);
  // Equal leading bytes are skipped without decoding. Wholly equal texts return here, including
  // two empty ones.
  const std::size_t prefix = common_prefix(as, bs, std::min(a.size(), b.size()));
  if (prefix == a.size() && prefix == b.size()) return 0;
  // Restart at or before the code point that holds the difference; the bytes before are
  // equal, so both sides decode them alike. This also holds where one text ends inside the
  // prefix: an ill-formed tail may decode differently once the other text goes on.
  const std::size_t start = prefix >= 3 ? prefix - 3 : 0;
  const uchar* ae = as + a.size();
  const uchar* be = bs + b.size();
  if (caseless)
    return compare_streams(fold_stream(as + start, ae), fold_stream(bs + start, be));
  return compare_streams(plain_stream(as + start, ae), plain_stream(bs + start, be));
}

namespace internal {

std::string to_nfc(std::string_view text) {
  if (text.empty()) return {};
  // Decompose without stream-safe joiners, order each run of non-starters, then compose.
  std::vector<mark> marks;
  marks.reserve(text.size());
  const uchar* p = bytes(text);
  const uchar* e = p + text.size();
  std::size_t run_start = 0;
  // marks from run_start on are the non-starters since the last starter. They are ordered just
  // before the next starter is appended, and data() is read again each time because push_back may
  // move the storage.
  auto add = [&](char32_t cp, std::uint8_t ccc) {
    if (ccc == 0) {
      canonical_order(marks.data() + run_start, marks.size() - run_start);
      marks.push_back({cp, 0});
      run_start = marks.size();
    } else {
      marks.push_back({cp, ccc});
    }
  };
  while (p != e) {
    const decoded d = decode_next(p, e);
    p = d.pos;
    const char32_t cp = d.cp;
    if (cp >= hangul_first && cp <= hangul_last) {
      const unsigned s = cp - hangul_first;
      add(hangul_l + s / hangul_n_count, 0);
      add(hangul_v + (s % hangul_n_count) / hangul_t_count, 0);
      if (s % hangul_t_count) add(hangul_t + s % hangul_t_count, 0);
      continue;
    }
    const norm_record& r = norm_of(cp);
    if (r.decomposition) {
      const char32_t* m = &norm_decompositions[r.decomposition];
      for (unsigned i = 1; i <= m[0]; ++i) add(m[i], norm_of(m[i]).ccc);
    } else {
      add(cp, r.ccc);
    }
  }
  // No starter follows the last run, so it is ordered here.
  canonical_order(marks.data() + run_start, marks.size() - run_start);

  // Canonical composition: a code point joins the last starter unless something between
  // them has the same or a higher combining class (or is a starter).
  std::size_t out = 0;
  std::size_t starter = 0;
  bool have_starter = false;
  int last_ccc = 0;
  for (const mark m : marks) {
    // last_ccc belongs to the last code point kept; composed ones leave it alone. For a, U+0323,
    // U+0302 the first two give U+1EA1, and U+0302 then joins to give U+1EAD. For a, U+0305,
    // U+0301 the overline stays with class 230, and 230 < 230 fails, so the acute is blocked.
    // After a kept mark no starter can join, its class being 0.
    if (have_starter && (last_ccc == 0 ? out == starter + 1 : last_ccc < m.ccc)) {
      if (const char32_t c = compose_pair(marks[starter].cp, m.cp)) {
        marks[starter].cp = c;
        continue;
      }
    }
    if (m.ccc == 0) {
      starter = out;
      have_starter = true;
    }
    last_ccc = m.ccc;
    marks[out++] = m;
  }
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < out; ++i) append_utf8(result, marks[i].cp);
  return result;
}

std::string utf8_case_fold(std::string_view text) {
  if (text.empty()) return {};
  output_buffer out(text.size());
  fold_into(out, bytes(text), bytes(text) + text.size());
  return std::move(out).finish();
}

std::size_t next_word_boundary(std::string_view text, std::size_t pos) {
  // A pos at or past the end yields the size of the text; otherwise pos must itself be a word
  // boundary, since the scan knows nothing of what precedes it.
  if (pos >= text.size()) return text.size();
  const uchar* s = bytes(text);
  return static_cast<std::size_t>(next_boundary(s + pos, s + text.size()) - s);
}

char32_t simple_case_fold(char32_t cp) noexcept {
  // Callers may pass any value here, unlike the decoder, and larger ones would index beyond the
  // range the tables are made for; they are treated as U+FFFD.
  if (cp > 0x10FFFF) cp = 0xFFFD;
  return fold_simple(cp);
}

std::uint8_t canonical_combining_class(char32_t cp) noexcept {
  if (cp > 0x10FFFF) cp = 0xFFFD;
  return norm_of(cp).ccc;
}

}  // namespace internal

}  // namespace quillomat
