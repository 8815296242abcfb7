#include "foundation/StringUtilsBase64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <boost/regex.hpp>

namespace quillomat {

namespace {

bool regex_match_whole(std::string_view text, const boost::regex& re) {
  return boost::regex_match(text.data(), text.data() + text.size(), re);
}

// Base64 character classes of the decoder: 0-63 alphabet values, then markers.
constexpr std::uint8_t b64_space = 64;
constexpr std::uint8_t b64_pad = 65;
constexpr std::uint8_t b64_bad = 255;

constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_b64_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = b64_bad;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(b64_alphabet[i])] = i;
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = b64_space;
  t['='] = b64_pad;
  return t;
}
constexpr std::array<std::uint8_t, 256> b64_values = make_b64_values();

std::uint8_t b64_value(char c) { return b64_values[static_cast<unsigned char>(c)]; }

// The two characters of every 12-bit value, so the encoder makes two lookups per three bytes.
constexpr std::array<std::array<char, 2>, 4096> make_b64_pairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t v = 0; v < t.size(); ++v) t[v] = {b64_alphabet[v >> 6], b64_alphabet[v & 63]};
  return t;
}
constexpr std::array<std::array<char, 2>, 4096> b64_pairs = make_b64_pairs();

}  // namespace

std::string base64_encode(std::string_view bytes, std::string_view prefix, std::string_view suffix) {
  const std::size_t n = bytes.size();
  std::string out;
  out.resize(prefix.size() + 4 * ((n + 2) / 3) + suffix.size());
  char* p = std::copy(prefix.begin(), prefix.end(), out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(p, b64_pairs[v >> 12].data(), 2);
    std::memcpy(p + 2, b64_pairs[v & 0xFFF].data(), 2);
    p += 4;
  }
  if (i < n) {
    const bool two = i + 1 < n;
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    p[0] = b64_alphabet[v >> 18];
    p[1] = b64_alphabet[(v >> 12) & 63];
    p[2] = two ? b64_alphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
    p += 4;
  }
  std::copy(suffix.begin(), suffix.end(), p);
  return out;
}

namespace internal {

std::optional<std::string> base64_decode_checked(std::string_view text) {
  // Padding: up to two "=" at the end, white space allowed around them.
  std::size_t len = text.size();
  auto skip_space_back = [&] {
    while (len > 0 && b64_value(text[len - 1]) == b64_space) --len;
  };
  std::size_t padding = 0;
  skip_space_back();
  if (len > 0 && text[len - 1] == '=') {
    --len;
    ++padding;
    skip_space_back();
    if (len > 0 && text[len - 1] == '=') {
      --len;
      ++padding;
    }
  }

  std::string out;
  out.resize((len + 3) / 4 * 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const char* p = text.data();
  const char* const end = p + len;
  std::uint32_t acc = 0;
  int count = 0;  // alphabet characters in the current group of four
  while (p != end) {
    // Groups of four without white space, the common case.
    if (count == 0) {
      while (end - p >= 4) {
        const std::uint8_t a = b64_value(p[0]), b = b64_value(p[1]), c = b64_value(p[2]),
                           d = b64_value(p[3]);
        if ((a | b | c | d) >= 64) break;
        const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
        p += 4;
      }
      if (p == end) break;
    }
    const std::uint8_t v = b64_value(*p++);
    if (v == b64_space) continue;
    if (v >= 64) return std::nullopt;  // outside the alphabet, or "=" before the end
    acc = acc << 6 | v;
    if (++count == 4) {
      o[0] = static_cast<unsigned char>(acc >> 16);
      o[1] = static_cast<unsigned char>(acc >> 8);
      o[2] = static_cast<unsigned char>(acc);
      o += 3;
      count = 0;
      acc = 0;
    }
  }
  // The last group: one character holds no byte; padding must complete the group.
  if (count == 1) return std::nullopt;
  if (padding > 0 && count + padding != 4) return std::nullopt;
  if (count == 2) {
    *o++ = static_cast<unsigned char>(acc >> 4);
  } else if (count == 3) {
    *o++ = static_cast<unsigned char>(acc >> 10);
    *o++ = static_cast<unsigned char>(acc >> 2);
  }
  out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace internal

std::string base64_decode(std::string_view text) {
  auto decoded = internal::base64_decode_checked(text);
  return decoded ? std::move(*decoded) : std::string{};
}

bool is_base64_str(std::string_view text) {
  // The characters: alphabet and white space, then at most two "=" among white space. A single
  // character-class run keeps the matcher's backtracking state small on long texts; the group
  // rule (no lone character in the last group, padding completing it) is counted below.
  static const boost::regex re("^[\\t\\n\\f\\r 0-9a-zA-Z+/]*(?:=[\\t\\n\\f\\r ]*){0,2}$",
                               boost::regex::perl);
  if (!regex_match_whole(text, re)) return false;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  for (char c : text) {
    const std::uint8_t v = b64_value(c);
    if (v < 64) ++symbols;
    else if (v == b64_pad) ++padding;
  }
  const std::size_t last = symbols % 4;
  return last != 1 && (padding == 0 || last + padding == 4);
}

}  // namespace quillomat
