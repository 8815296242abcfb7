#pragma once
// Test input built from code points, and bytes shown as hex.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillomat::test {

// UTF-8 of code points, written without checks so tests can also build surrogates.
inline std::string u8(std::initializer_list<char32_t> cps) {
  std::string s;
  for (char32_t cp : cps) {
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += char(0xE0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | (cp >> 18));
      s += char(0x80 | ((cp >> 12) & 0x3F));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

inline std::string u8(char32_t cp) { return u8({cp}); }

// The bytes as upper-case hex pairs, each followed by a blank, for readable failures.
inline std::string hex(std::string_view text) {
  std::string out;
  char buf[4];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

}  // namespace quillomat::test
