#include "foundation/StringUtilsCaseCompare.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CaseTestData.h"
#include "foundation/StringUtilsCaseMapping.h"

namespace quillomat {
namespace {

using namespace test;

// Finding

TEST(CaselessFind, FirstMatchAndItsByteRange) {
  struct Case {
    std::string text;
    std::string needle;
    bool caseless;
    bool found;
    std::size_t begin, end;
  };
  const Case cases[] = {
      {"STRASSE", "Straße", true, true, 0, 7},
      {"Straße", "STRASSE", true, true, 0, 7},
      {"xAbyab", "ab", true, true, 1, 3},
      {"ab", "abc", true, false, 0, 0},
      {"abc", "A", false, false, 0, 0},
      {"abc", "a", false, true, 0, 1},
      {"", "", true, true, 0, 0},
      {"abc", "", false, true, 0, 0},
      {"", "a", true, false, 0, 0},
      // the needle may not end inside the folding of a text code point
      {u8(0xDF), "s", true, false, 0, 0},
      {u8(0xDF), "ss", true, true, 0, 2},
      {"ss", u8(0xDF), true, true, 0, 2},
      {"x" + u8(0xDF) + "s", "sss", true, true, 1, 4},
      {"a" + u8(0xDF), "sa", true, false, 0, 0},  // a match starts at a code point only
      {"the " + u8(0x212A) + "elvin", "kelvin", true, true, 4, 12},
      {"OΔΟΣ", u8(0x3C2), true, true, 5, 7},
      {"caf" + u8({0x65, 0x301}), "E" + u8(0x301), true, true, 3, 6},
      {u8(0x130) + "x", "i", true, false, 0, 0},  // U+0130 folds to i U+0307
      {u8(0x130) + "x", "I" + u8(0x307), true, true, 0, 2},
      // ill-formed bytes compare as U+FFFD on both sides
      {"a\xFF" "b", "\xFE", false, true, 1, 2},
      {"a\xFF" "b", replacement + "b", false, true, 1, 3},
      {"a\xE2\x82" "b", replacement, true, true, 1, 3},
      {"abcabc", "cab", false, true, 2, 5},
      {"aaab", "aab", true, true, 1, 4},
  };
  for (const Case& c : cases) {
    std::size_t begin = 99, end = 99;
    const bool found = caseless_find(c.text, c.needle, c.caseless, begin, end);
    SCOPED_TRACE(testing::Message() << hex(c.text) << "/ " << hex(c.needle) << "/ " << c.caseless);
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_EQ(begin, c.begin);
      EXPECT_EQ(end, c.end);
    } else {
      EXPECT_EQ(begin, 99u);  // not written
      EXPECT_EQ(end, 99u);
    }
  }
}

// Comparing

TEST(CompareCaseFolded, Order) {
  struct Case {
    std::string a, b;
    bool caseless;
    int expected;
  };
  const Case cases[] = {
      {"ABC", "abc", true, 0},
      {"abc", "abd", true, -1},
      {"ab", "abc", true, -1},
      {"Straße", "STRASSE", true, 0},
      {"ABC", "abc", false, -1},
      {"", "", true, 0},
      {"", "", false, 0},
      {"", "a", true, -1},
      {"same text", "same text", false, 0},
      {"strasse", "straßf", true, -1},
      {"strass", "straße", true, -1},  // ß folds to two code points
      {u8(0xDF), "ss", false, 1},
      // code point order, not UTF-16 order
      {u8(0xFFFF), u8(0x10000), false, -1},
      {u8(0xFF5E), u8(0x1F600), true, -1},
      // a long common prefix before a difference in a multi-byte code point
      {"prefix-" + u8(0x4E2D), "prefix-" + u8(0x4E30), false, -1},
      {"prefix-" + u8(0x4E2D) + u8(0x4E2D), "prefix-" + u8(0x4E2D) + u8(0x4E30), true, -1},
      // the restart three bytes back lands inside the previous code point
      {u8({0x4E2D, 0x4E2D}), u8({0x4E2D, 0x4E30}), true, -1},
      {u8({0x4E2D, 0x4E2D}), u8({0x4E2D, 0x4E30}), false, -1},
      {"aaa" + sigma + "xyA", "aaa" + sigma + "xyb", true, -1},
      {"sixteen bytes..." + u8(0x1F600), "sixteen bytes..." + u8(0x1F601), false, -1},
      {"ΟΔΟΣ", "οδος", true, 0},
      {"ΟΔΟΣ", "οδοσ", true, 0},
      {u8(0x1F88), u8({0x1F00, 0x3B9}), true, 0},
      {"a\xFF", "a" + replacement, false, 0},
      {"a\xFF", "a" + replacement, true, 0},
      {u8(0x212A), "k", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << hex(c.a) << "/ " << hex(c.b) << "/ " << c.caseless);
    EXPECT_EQ(compare_case_folded(c.a, c.b, c.caseless), c.expected);
    EXPECT_EQ(compare_case_folded(c.b, c.a, c.caseless), -c.expected);
  }
}

// A text that ends inside the other's byte prefix may decode differently from it there
// (C3 alone is U+FFFD, C3 A9 is U+00E9); the order stays consistent for sorting.
TEST(CompareCaseFolded, IllFormedPrefixKeepsATotalOrder) {
  const std::string lone = "\xC3", e_acute = "\xC3\xA9";
  for (bool caseless : {false, true}) {
    EXPECT_EQ(compare_case_folded(lone, e_acute, caseless), 1);  // U+FFFD > U+00E9
    EXPECT_EQ(compare_case_folded(lone, replacement, caseless), 0);
    EXPECT_EQ(compare_case_folded(e_acute, replacement, caseless), -1);
    EXPECT_EQ(compare_case_folded("x" + lone, "x" + e_acute + "z", caseless), 1);
  }
}

// With folding, comparing equals comparing the full case foldings by code point.
TEST(CompareCaseFolded, AgreesWithComparingFoldings) {
  const std::vector<std::string> alphabet = {
      "a", "A", "s", "S", u8(0xDF), u8(0x1E9E), u8(0x17F), "k", u8(0x212A), u8(0x3A3),
      u8(0x3C2), u8(0x390), u8(0x130), "i", u8(0x307), u8(0x1F80), u8(0x1F88), "\xFF",
      replacement, u8(0x10400), u8(0x10428), u8(0x4E2D)};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 6);
  auto random_text = [&] {
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += alphabet[pick(rng)];
    return s;
  };
  // The foldings are well formed (U+FFFD written out), so a plain decoder reads them.
  auto code_points = [](std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t v = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
      for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      out += v;
      i += len;
    }
    return out;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string a = random_text(), b = random_text();
    const std::u32string fa = code_points(internal::utf8_case_fold(a));
    const std::u32string fb = code_points(internal::utf8_case_fold(b));
    const int expected = fa < fb ? -1 : fa > fb ? 1 : 0;
    ASSERT_EQ(compare_case_folded(a, b, true), expected) << hex(a) << "/ " << hex(b);
  }
}

}  // namespace
}  // namespace quillomat
