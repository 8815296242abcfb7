#include "foundation/StringUtilsUtf8.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillomat {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

inline std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when none of the 16 bytes at p has its high bit set.
inline bool ascii16(const unsigned char* p) {
#if defined(__SSE2__)
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0;
#else
  return ((load_word(p) | load_word(p + 8)) & high_bits) == 0;
#endif
}

inline bool ascii64(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0;
#else
  return ((load_word(p) | load_word(p + 8) | load_word(p + 16) | load_word(p + 24) |
           load_word(p + 32) | load_word(p + 40) | load_word(p + 48) | load_word(p + 56)) &
          high_bits) == 0;
#endif
}

// Validation runs a DFA over the well-formed sequences, one state per column of the table of
// well-formed byte sequences that still has to be matched. Each table entry holds the next
// state for every current state, six bits apiece, and a state is its own bit offset in the
// entry, so one step is a shift: the chain from byte to byte is one instruction long.
enum dfa_state : unsigned {
  dfa_accept,  // between sequences
  dfa_reject,  // ill-formed; stays so
  dfa_tail1,   // one more 80..BF
  dfa_tail2,   // two more 80..BF
  dfa_tail3,   // three more 80..BF
  dfa_e0,      // after E0: A0..BF, then one more
  dfa_ed,      // after ED: 80..9F, then one more
  dfa_f0,      // after F0: 90..BF, then two more
  dfa_f4,      // after F4: 80..8F, then two more
  dfa_state_count
};
static_assert(dfa_state_count * 6 <= 64);

constexpr unsigned dfa_next(unsigned state, unsigned byte) {
  const auto in = [byte](unsigned lo, unsigned hi) { return byte >= lo && byte <= hi; };
  switch (state) {
    case dfa_accept:
      if (byte < 0x80) return dfa_accept;
      if (in(0xC2, 0xDF)) return dfa_tail1;
      if (byte == 0xE0) return dfa_e0;
      if (byte == 0xED) return dfa_ed;
      if (in(0xE1, 0xEF)) return dfa_tail2;
      if (byte == 0xF0) return dfa_f0;
      if (in(0xF1, 0xF3)) return dfa_tail3;
      if (byte == 0xF4) return dfa_f4;
      return dfa_reject;
    case dfa_tail1: return in(0x80, 0xBF) ? dfa_accept : dfa_reject;
    case dfa_tail2: return in(0x80, 0xBF) ? dfa_tail1 : dfa_reject;
    case dfa_tail3: return in(0x80, 0xBF) ? dfa_tail2 : dfa_reject;
    case dfa_e0: return in(0xA0, 0xBF) ? dfa_tail1 : dfa_reject;
    case dfa_ed: return in(0x80, 0x9F) ? dfa_tail1 : dfa_reject;
    case dfa_f0: return in(0x90, 0xBF) ? dfa_tail2 : dfa_reject;
    case dfa_f4: return in(0x80, 0x8F) ? dfa_tail2 : dfa_reject;
    default: return dfa_reject;
  }
}

constexpr std::array<std::uint64_t, 256> make_dfa_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned state = 0; state < dfa_state_count; ++state)
      table[byte] |= std::uint64_t{dfa_next(state, byte) * 6} << (state * 6);
  return table;
}

constexpr std::array<std::uint64_t, 256> dfa_table = make_dfa_table();

// Only the low six bits of the state matter; the rest is left over from the shifts.
inline std::uint64_t dfa_step(std::uint64_t state, unsigned char byte) {
  return dfa_table[byte] >> (state & 63);
}

constexpr std::uint64_t dfa_accept_bits = dfa_accept * 6;
constexpr std::uint64_t dfa_reject_bits = dfa_reject * 6;

// Counts over whole words, eight bytes at a time: the flagged bytes hold 0x80 each, and the
// multiplication adds them up in the top byte.
inline unsigned count_flagged_bytes(std::uint64_t flags) {
  return static_cast<unsigned>(((flags >> 7) * 0x0101010101010101ull) >> 56);
}
inline unsigned count_continuations(std::uint64_t w) {
  return count_flagged_bytes(w & ~(w << 1) & high_bits);
}
inline unsigned count_four_byte_leads(std::uint64_t w) {
  return count_flagged_bytes(w & (w << 1) & (w << 2) & (w << 3) & high_bits);
}

// Bytes that start a code point (what a well-formed text has as UTF-32 units); with
// four_byte_extra, plus one for each lead of a four-byte sequence (UTF-16 units). Does not
// validate; an ill-formed text gives an upper bound of what its valid prefix converts to.
std::size_t utf8_unit_count(std::string_view text, bool four_byte_extra) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t count = size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t w = load_word(p + i);
    if ((w & high_bits) == 0) continue;
    count -= count_continuations(w);
    if (four_byte_extra) count += count_four_byte_leads(w);
  }
  for (; i < size; ++i) {
    if (internal::utf8_is_continuation(p[i])) --count;
    if (four_byte_extra && p[i] >= 0xF0) ++count;
  }
  return count;
}

// Above every code point: marks an ill-formed sequence from the decoder.
constexpr char32_t ill_formed = 0xFFFFFFFF;

// Decodes strictly, handing each code point to put; false at the first ill-formed sequence
// or when put refuses a code point.
template <typename Put>
inline bool decode_strict(std::string_view text, Put&& put) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      // Where there is one ASCII byte there are often more: take eight at once if they are.
      if (end - p >= 8 && (load_word(reinterpret_cast<const unsigned char*>(p)) & high_bits) == 0) {
        for (int k = 0; k < 8; ++k)
          if (!put(static_cast<char32_t>(static_cast<unsigned char>(p[k])))) return false;
        p += 8;
      } else {
        if (!put(static_cast<char32_t>(static_cast<unsigned char>(*p)))) return false;
        ++p;
      }
      continue;
    }
    const utf8_decoded d = utf8_decode_next(p, end, ill_formed);
    if (d.code_point == ill_formed || !put(d.code_point)) return false;
    p = d.position;
  }
  return true;
}

inline std::size_t utf8_length_of(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

inline bool is_scalar_value(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Writes the UTF-8 form of a scalar value at out and returns the position after it.
inline char* put_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::string read_all_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string content;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) content.reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {};
  return content;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  std::uint64_t state = dfa_accept_bits;
  while (end - p >= 16) {
    if (ascii16(p)) {
      // An ASCII byte where a sequence still wants a continuation byte.
      if ((state & 63) != dfa_accept_bits) return false;
      p += 16;
      while (end - p >= 64 && ascii64(p)) p += 64;
      continue;
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) state = dfa_step(state, p[k]);
    if ((state & 63) == dfa_reject_bits) return false;
    p += 16;
  }
  for (; p != end; ++p) state = dfa_step(state, *p);
  return (state & 63) == dfa_accept_bits;
}

bool is_ascii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  // A byte is at most 0x7E when neither it nor it plus one has the high bit. A carry out of
  // a byte only comes from 0xFF, which fails on its own.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  std::uint64_t bad = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t w = load_word(p + i);
    bad |= (w | (w + ones)) & high_bits;
  }
  for (; i < size; ++i) bad |= p[i] >= 0x7F;
  return bad == 0;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  const std::size_t length = utf8_unit_count(text, true);
  if (length == 0) return out;
  out.resize(length);
  char16_t* o = out.data();
  char16_t* const o_end = o + length;
  // The count bounds what a valid prefix converts to; the checks only guard the buffer.
  const bool ok = decode_strict(text, [&o, o_end](char32_t c) {
    if (c < 0x10000) {
      if (o == o_end) [[unlikely]] return false;
      *o++ = static_cast<char16_t>(c);
    } else {
      if (o_end - o < 2) [[unlikely]] return false;
      *o++ = static_cast<char16_t>(0xD7C0 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
    return true;
  });
  out.resize(ok ? static_cast<std::size_t>(o - out.data()) : 0);
  return out;
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out;
  const std::size_t length = utf8_unit_count(text, false);
  if (length == 0) return out;
  out.resize(length);
  char32_t* o = out.data();
  char32_t* const o_end = o + length;
  const bool ok = decode_strict(text, [&o, o_end](char32_t c) {
    if (o == o_end) [[unlikely]] return false;
    *o++ = c;
    return true;
  });
  out.resize(ok ? static_cast<std::size_t>(o - out.data()) : 0);
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  std::size_t length = 0;
  for (const char32_t c : text) length += utf8_length_of(c);
  if (length == 0) return out;
  out.resize(length);
  char* o = out.data();
  for (const char32_t c : text) {
    if (!is_scalar_value(c)) return {};
    o = put_utf8(o, c);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // A surrogate counts two bytes, so a pair counts the four of its code point.
  std::size_t length = 0;
  for (const char16_t u : text)
    length += u < 0x80 ? 1 : u < 0x800 ? 2 : (u & 0xF800) == 0xD800 ? 2 : 3;
  if (length == 0) return out;
  out.resize(length);
  char* o = out.data();
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t u = text[i];
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
    } else if ((u & 0xF800) != 0xD800) {
      o = put_utf8(o, u);
    } else if (is_high_surrogate(u) && i + 1 < size && is_low_surrogate(text[i + 1])) {
      o = put_utf8(o, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else {
      return {};
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string read_text_file_as_utf8(const std::filesystem::path& path) {
  std::string content = read_all_bytes(path);
  const auto byte = [&content](std::size_t i) { return static_cast<unsigned char>(content[i]); };

  if (content.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    content.erase(0, 3);
    return content;
  }

  if (content.size() >= 2 &&
      ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool little_endian = byte(0) == 0xFF;
    std::u16string units;
    units.reserve((content.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < content.size(); i += 2) {
      const unsigned lo = little_endian ? byte(i) : byte(i + 1);
      const unsigned hi = little_endian ? byte(i + 1) : byte(i);
      units.push_back(static_cast<char16_t>(lo | hi << 8));
    }
    return utf16_to_utf8(units);
  }

  if (is_valid_utf8(content)) return content;

  // Anything else is taken as ISO 8859-1, whose bytes are the first 256 code points.
  std::string latin1;
  latin1.reserve(content.size() + content.size() / 2);
  for (const char ch : content) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      latin1.push_back(ch);
    } else {
      latin1.push_back(static_cast<char>(0xC0 | b >> 6));
      latin1.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return latin1;
}

std::string quote_for_log(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  const bool keep_non_ascii = is_valid_utf8(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !keep_non_ascii)) {
      out += "\\x";
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace quillomat
