#include "foundation/StringUtilsNormalization.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "foundation/CaseTestData.h"

namespace quillomat {
namespace {

using namespace test;

TEST(Normalization, Decomposition) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii\x7F", "plain ascii\x7F"},
      {u8(0xE9), u8({0x65, 0x301})},
      {u8(0x1E69), u8({0x73, 0x323, 0x307})},
      {u8({0x73, 0x307, 0x323}), u8({0x73, 0x323, 0x307})},
      {u8(0xAC00), u8({0x1100, 0x1161})},
      {u8(0xAC01), u8({0x1100, 0x1161, 0x11A8})},
      {u8(0x212B), u8({0x41, 0x30A})},
      {u8({0xFB01, 0x2160, 0xA0}), u8({0xFB01, 0x2160, 0xA0})},  // no compatibility forms
      {u8({0x61, 0x301, 0x315, 0x300, 0x5AE, 0x62}), u8({0x61, 0x5AE, 0x301, 0x300, 0x315, 0x62})},
      {u8({0x301, 0x323}), u8({0x323, 0x301})},  // no starter in front
      {u8(0x0F73), u8({0x0F71, 0x0F72})},       // a starter made of non-starters
      {"a" + repeat(u8(0x301), 31), "a" + repeat(u8(0x301), 30) + u8(0x34F) + u8(0x301)},
      {"a" + repeat(u8(0x301), 30), "a" + repeat(u8(0x301), 30)},
      {"a" + repeat(u8(0x301), 61),
       "a" + repeat(u8(0x301), 30) + u8(0x34F) + repeat(u8(0x301), 30) + u8(0x34F) + u8(0x301)},
      // ordering never reaches across an inserted joiner
      {"a" + repeat(u8(0x301), 30) + u8(0x323),
       "a" + repeat(u8(0x301), 30) + u8(0x34F) + u8(0x323)},
      // the count starts from the trailing non-starters of the starter's decomposition
      {u8(0x1D160) + repeat(u8(0x301), 29),
       u8({0x1D158, 0x1D165, 0x1D16E}) + repeat(u8(0x301), 28) + u8(0x34F) + u8(0x301)},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(to_nfd(c.input)), hex(c.expected)) << hex(c.input);
}

// U+0344 has two non-starters. After a joiner the count restarts at the non-starters that
// follow it, so no run of non-starters in the output is longer than 30.
TEST(Normalization, StreamSafeRunsNeverExceedThirty) {
  const std::string dialytika_tonos = u8(0x344);
  const std::string input = "a" + repeat(u8(0x301), 29) + dialytika_tonos + repeat(u8(0x301), 29) +
                            dialytika_tonos + repeat(u8(0x301), 40);
  const std::string out = to_nfd(input);
  const std::string joiner = u8(0x34F);
  std::size_t run = 0, longest = 0;
  for (std::size_t i = 1; i < out.size();) {  // after the "a"
    if (out.compare(i, joiner.size(), joiner) == 0) {
      run = 0;
    } else {
      ++run;
      longest = std::max(longest, run);
    }
    i += 2;  // every code point after the "a" has two bytes
  }
  EXPECT_LE(longest, 30u);
  // 29 + 2 would be 31: the joiner goes before U+0344's two marks
  EXPECT_EQ(out.substr(0, 61), "a" + repeat(u8(0x301), 29) + joiner);
  EXPECT_EQ(out.substr(61, 4), u8({0x308, 0x301}));
}

TEST(Normalization, Composition) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {u8({0x65, 0x301}), u8(0xE9)},
      {u8({0x73, 0x307, 0x323}), u8(0x1E69)},
      {u8({0x1100, 0x1161, 0x11A8}), u8(0xAC01)},
      {u8(0x212B), u8(0xC5)},
      {u8(0x344), u8({0x308, 0x301})},  // excluded from composition
      {"Europe/Z" + u8({0x75, 0x308}) + "rich", "Europe/Z" + u8(0xFC) + "rich"},
      {repeat(u8(0x301), 40) + "a", repeat(u8(0x301), 40) + "a"},
      {"\xFF" + u8(0x301), replacement + u8(0x301)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(internal::to_nfc(c.input)), hex(c.expected)) << hex(c.input);
}

// Unicode 15.1 changed no decomposition, so every line of the 15.0 file holds.
TEST(Normalization, ConformanceFile) {
  const std::string path = "/usr/share/unicode/NormalizationTest.txt";
  const auto in = open_unicode_file(path);
  if (!in) GTEST_SKIP() << path << " is missing (Debian package unicode-data)";
  std::vector<bool> listed(0x110000);
  bool part1 = false;
  std::size_t lines = 0;
  std::string line;
  while (std::getline(*in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      part1 = line.rfind("@Part1", 0) == 0;
      continue;
    }
    std::vector<std::string> c;
    std::istringstream fields(line);
    for (std::string f; c.size() < 5 && std::getline(fields, f, ';');) c.push_back(from_hex_list(f));
    ASSERT_EQ(c.size(), 5u) << line;
    if (part1) listed[std::stoul(line, nullptr, 16)] = true;
    ++lines;
    // NFD: c3 == toNFD(c1) == toNFD(c2) == toNFD(c3), c5 == toNFD(c4) == toNFD(c5)
    // NFC: c2 == toNFC(c1) == toNFC(c2) == toNFC(c3), c4 == toNFC(c4) == toNFC(c5)
    for (int i : {0, 1, 2}) {
      EXPECT_EQ(hex(to_nfd(c[i])), hex(c[2])) << line;
      EXPECT_EQ(hex(internal::to_nfc(c[i])), hex(c[1])) << line;
    }
    for (int i : {3, 4}) {
      EXPECT_EQ(hex(to_nfd(c[i])), hex(c[4])) << line;
      EXPECT_EQ(hex(internal::to_nfc(c[i])), hex(c[3])) << line;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(lines, 0u);
  // Every code point not listed in part 1 is its own NFD and NFC; one to a line, so that
  // nothing composes or reorders across them.
  for (char32_t first = 0; first < 0x110000; first += 0x10000) {
    std::string text;
    for (char32_t cp = first; cp < first + 0x10000; ++cp) {
      if ((cp >= 0xD800 && cp <= 0xDFFF) || listed[cp]) continue;
      text += u8(cp);
      text += '\n';
    }
    EXPECT_TRUE(to_nfd(text) == text) << "block from U+" << std::hex << uint32_t(first);
    EXPECT_TRUE(internal::to_nfc(text) == text) << "block from U+" << std::hex << uint32_t(first);
  }
}

TEST(Normalization, CombiningClassesAgreeWithIcu) {
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (internal::canonical_combining_class(cp) != u_getCombiningClass(UChar32(cp))) {
      ADD_FAILURE() << "U+" << std::hex << uint32_t(cp);
      return;
    }
  }
}

}  // namespace
}  // namespace quillomat
