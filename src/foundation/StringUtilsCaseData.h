#pragma once
// What the case mapping, word boundary, normalisation and caseless comparison files share:
// the generated Unicode tables, decoding on unsigned bytes, the table lookups and the output
// buffer. Only for those files.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal::case_data {

// Constant data: nothing runs when the library is loaded.
#include "foundation/StringUtilsCaseTables.inc"

using uchar = unsigned char;

// Internal linkage, as in a single file: each includer gets its own copy to inline.
namespace {

// Decoding with the shared inline decoder, on unsigned bytes.

struct decoded {
  const uchar* pos;  // forwards: after the sequence; backwards: where it begins
  char32_t cp;
};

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

// Table lookups; the decoder never yields a value above U+10FFFF.

inline const case_record& case_of(char32_t cp) noexcept {
  return case_records[case_stage2[(std::size_t{case_stage1[cp >> 7]} << 7) | (cp & 0x7F)]];
}
inline std::uint8_t word_of(char32_t cp) noexcept {
  return word_stage2[(std::size_t{word_stage1[cp >> 7]} << 7) | (cp & 0x7F)];
}
inline const norm_record& norm_of(char32_t cp) noexcept {
  return norm_records[norm_stage2[(std::size_t{norm_stage1[cp >> 7]} << 7) | (cp & 0x7F)]];
}
inline char32_t shifted(char32_t cp, std::int32_t delta) noexcept {
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + delta);
}
inline char32_t ascii_lower(char32_t c) noexcept { return c - U'A' < 26u ? c + 32 : c; }
inline char32_t ascii_upper(char32_t c) noexcept { return c - U'a' < 26u ? c - 32 : c; }
inline char32_t fold_simple(char32_t cp) noexcept {
  return cp < 0x80 ? ascii_lower(cp) : shifted(cp, case_of(cp).fold);
}

// Output: one buffer of three times the input, which no mapping outgrows (U+0390 becomes
// three 2-byte code points, a Hangul syllable three 3-byte jamo, an ill-formed byte the
// three bytes of U+FFFD). Every write checks that bound in debug builds.

class output_buffer {
 public:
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
    for (unsigned i = 1; i <= entry[0]; ++i) put(entry[i]);
  }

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

}  // namespace

// The next UAX #29 word boundary after p, which must be a boundary and not e.
const uchar* next_boundary(const uchar* p, const uchar* e) noexcept;

}  // namespace quillomat::internal::case_data
