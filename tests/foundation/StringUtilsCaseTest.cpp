#include "foundation/StringUtilsCase.h"

#include <gtest/gtest.h>

#include "support/TextSupport.h"
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "match/QuillomatSearchOptions.h"

namespace quillomat {
namespace {

using test::hex;
using test::u8;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Space-separated hexadecimal code points, as the conformance files write them.
std::string from_hex_list(std::string_view list) {
  std::string out;
  std::istringstream in{std::string(list)};
  std::string item;
  while (in >> item) out += u8(char32_t(std::stoul(item, nullptr, 16)));
  return out;
}

const std::string sigma = u8(0x3A3);
const std::string iota_dialytika_tonos = u8(0x390);  // grows most in upper case and folding
const std::string replacement = "\xEF\xBF\xBD";

// ---------------------------------------------------------------------------------------
// Case mapping

struct MapCase {
  std::string input;
  case_mapping mode;
  std::string expected;
};

void check_map_cases(const std::vector<MapCase>& cases) {
  for (const MapCase& c : cases) {
    EXPECT_EQ(hex(utf8_case_map(c.input, c.mode)), hex(c.expected))
        << "input " << hex(c.input) << " mode " << int(c.mode);
  }
}

TEST(CaseMap, LowerCaseAndFinalSigma) {
  const auto lower = case_mapping::lower;
  check_map_cases({
      {"", lower, ""},
      {"HeLLo 123", lower, "hello 123"},
      {sigma, lower, u8(0x3C3)},
      {"A" + sigma, lower, "a" + u8(0x3C2)},
      {"A" + sigma + "B", lower, "a" + u8(0x3C3) + "b"},
      {"A" + sigma + ".", lower, "a" + u8(0x3C2) + "."},
      {sigma + "A", lower, u8(0x3C3) + "a"},
      // case-ignorable code points are skipped on both sides
      {"A'" + sigma + "'", lower, "a'" + u8(0x3C2) + "'"},
      {"A" + sigma + "'B", lower, "a" + u8(0x3C3) + "'b"},
      {"A" + u8(0x301) + sigma, lower, "a" + u8(0x301) + u8(0x3C2)},
      // an ill-formed byte is neither cased nor ignorable
      {"A\xFF" + sigma, lower, "a" + replacement + u8(0x3C3)},
      {"A" + sigma + "\xFF" + "B", lower, "a" + u8(0x3C2) + replacement + "b"},
      {u8({0x3A3, 0x3A3, 0x3A3}), lower, u8({0x3C3, 0x3C3, 0x3C2})},
      {u8(0x130), lower, u8({0x69, 0x307})},
      {u8({0x41, 0xC4, 0x1E9E, 0x212A, 0x10400}), lower, u8({0x61, 0xE4, 0xDF, 0x6B, 0x10428})},
  });
}

TEST(CaseMap, UpperCase) {
  const auto upper = case_mapping::upper;
  check_map_cases({
      {"hello, World 1", upper, "HELLO, WORLD 1"},
      {u8(0xDF), upper, "SS"},
      {u8(0x149), upper, u8({0x2BC, 0x4E})},
      {iota_dialytika_tonos, upper, u8({0x399, 0x308, 0x301})},
      {u8(0xFB03), upper, "FFI"},
      {u8({0x3C3, 0x3C2, 0x1F80}), upper, u8({0x3A3, 0x3A3, 0x1F08, 0x399})},
      {u8({0x101, 0x10428, 0x1E922}), upper, u8({0x100, 0x10400, 0x1E900})},
  });
}

TEST(CaseMap, TitleCase) {
  const auto title = case_mapping::title;
  check_map_cases({
      {"hello world", title, "Hello World"},
      {"hELLO", title, "Hello"},
      {"1st", title, "1St"},
      {u8(0x1C6), title, u8(0x1C5)},
      {u8(0xDF), title, "Ss"},
      {u8(0xDF) + "en", title, "Ssen"},
      {"don't", title, "Don't"},
      {"a.b", title, "A.b"},
      {"a,b", title, "A,B"},
      {"a:b", title, "A:b"},  // the colon is MidLetter
      {"one-two. three four\tfive\nsix", title, "One-Two. Three Four\tFive\nSix"},
      {"  padded  ", title, "  Padded  "},
      {"3.14abc", title, "3.14Abc"},  // one word: WB11, WB12, WB10
      {"x_y", title, "X_y"},
      {"'quoted'", title, "'Quoted'"},
      // Final_Sigma inside a word, and at its end before a blank
      {"ΟΔΟΣ ΟΔΟΣ", title, "Οδος Οδος"},
      {u8({0x3A3, 0x391}), title, u8({0x3A3, 0x3B1})},
      {"i" + u8(0x130), title, "I" + u8({0x69, 0x307})},
      // a combining mark before the first cased letter is copied unchanged
      {u8({0x301, 0x61, 0x42}), title, u8({0x301, 0x41, 0x62})},
      {u8({0x1F80, 0x1F80}), title, u8({0x1F88, 0x1F80})},
      // regional indicators pair up, an ill-formed byte is a word of its own
      {"ab\xFF" "cd", title, "Ab" + replacement + "Cd"},
  });
}

TEST(CaseMap, IllFormedBytesBecomeReplacement) {
  struct Case {
    std::string input;
    std::string expected;  // the same in every mode: nothing here has case
  };
  const Case cases[] = {
      {"\xFF", replacement},
      {"\x80", replacement},
      {"\xE2\x82", replacement},                              // truncated: one for both
      {"\xE2\x2E", replacement + "."},                        // 2E is not consumed
      {"\xE0\x80\x80", replacement + replacement + replacement},
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
      {"\xC0\xAF", replacement + replacement},
      {"\xF0\x80\x80\x80", repeat(replacement, 4)},
      {"\xF4\x90\x80\x80", repeat(replacement, 4)},
      {"\xF0\x9F\x98", replacement},
  };
  for (const Case& c : cases) {
    for (case_mapping mode : {case_mapping::upper, case_mapping::lower, case_mapping::title}) {
      EXPECT_EQ(hex(utf8_case_map(c.input, mode)), hex(c.expected))
          << hex(c.input) << " mode " << int(mode);
    }
    EXPECT_EQ(hex(internal::utf8_case_fold(c.input)), hex(c.expected)) << hex(c.input);
    EXPECT_EQ(hex(to_nfd(c.input)), hex(c.expected)) << hex(c.input);
  }
}

// The output is sized once to three times the input: these texts reach that bound exactly,
// at every length.
TEST(CaseMap, WorstCaseGrowthFillsTheOutputExactly) {
  using Op = std::string (*)(std::string_view);
  struct Case {
    const char* name;
    Op op;
    std::string unit;
    std::string unit_result;
  };
  const std::string iota_up = u8({0x399, 0x308, 0x301});
  const std::string iota_fold = u8({0x3B9, 0x308, 0x301});
  const Case cases[] = {
      {"upper", [](std::string_view t) { return utf8_case_map(t, case_mapping::upper); },
       iota_dialytika_tonos, iota_up},
      {"upper ill-formed", [](std::string_view t) { return utf8_case_map(t, case_mapping::upper); },
       "\xFF", replacement},
      {"lower ill-formed", [](std::string_view t) { return utf8_case_map(t, case_mapping::lower); },
       "\x80", replacement},
      // each ill-formed byte ends a word, so every U+0390 starts one
      {"title", [](std::string_view t) { return utf8_case_map(t, case_mapping::title); },
       iota_dialytika_tonos + "\xFF", iota_up + replacement},
      {"fold", [](std::string_view t) { return internal::utf8_case_fold(t); },
       iota_dialytika_tonos, iota_fold},
      {"nfd", [](std::string_view t) { return to_nfd(t); }, iota_dialytika_tonos, iota_fold},
      {"nfd hangul", [](std::string_view t) { return to_nfd(t); }, u8(0xAC01),
       u8({0x1100, 0x1161, 0x11A8})},
      {"nfd musical symbol", [](std::string_view t) { return to_nfd(t); }, u8(0x1D160),
       u8({0x1D158, 0x1D165, 0x1D16E})},
      {"nfd ill-formed", [](std::string_view t) { return to_nfd(t); }, "\xC3", replacement},
  };
  for (const Case& c : cases) {
    for (std::size_t n : {1, 2, 5, 6, 7, 64, 1000}) {
      const std::string input = repeat(c.unit, n);
      const std::string result = c.op(input);
      EXPECT_EQ(result.size(), 3 * input.size()) << c.name << " x" << n;
      EXPECT_EQ(result, repeat(c.unit_result, n)) << c.name << " x" << n;
    }
  }
}

TEST(CaseMap, TooLongForThreeTimesItsSizeThrows) {
  const char byte = 'a';
  const std::string_view huge(&byte, std::numeric_limits<std::size_t>::max() / 3 + 1);
  EXPECT_THROW(utf8_case_map(huge, case_mapping::lower), std::bad_alloc);
  EXPECT_THROW(to_nfd(huge), std::bad_alloc);
}

TEST(CaseMap, FullCaseFolding) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"Straße", "strasse"},
      {u8(0x1E9E), "ss"},
      {u8(0x130), u8({0x69, 0x307})},
      {u8({0x3A3, 0x3C2, 0x3C3}), u8({0x3C3, 0x3C3, 0x3C3})},
      {u8({0x212A, 0x17F, 0x1F88}), u8({0x6B, 0x73, 0x1F00, 0x3B9})},
      {u8({0x13A0, 0xAB70}), u8({0x13A0, 0x13A0})},  // Cherokee folds to upper case
      {"ABC xyz 09", "abc xyz 09"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(internal::utf8_case_fold(c.input)), hex(c.expected)) << hex(c.input);
}

// ---------------------------------------------------------------------------------------
// Canonical decomposition and composition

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

// Opens a conformance file of Debian's unicode-data, compressed or not.
std::unique_ptr<std::istream> open_unicode_file(const std::string& path) {
  if (auto plain = std::make_unique<std::ifstream>(path); *plain) return plain;
  const std::string bz2 = path + ".bz2";
  if (!std::ifstream(bz2)) return nullptr;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("bzip2 -dc '" + bz2 + "'").c_str(), "r"),
                                             pclose);
  if (!pipe) return nullptr;
  std::string content;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) content.append(buf, n);
  if (content.empty()) return nullptr;
  return std::make_unique<std::istringstream>(std::move(content));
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

// ---------------------------------------------------------------------------------------
// Word boundaries of title case

// Unicode 15.1 changed no Word_Break value of a character assigned in 15.0, so every line of
// the 15.0 file holds.
TEST(WordBoundaries, ConformanceFile) {
  const std::string path = "/usr/share/unicode/auxiliary/WordBreakTest.txt";
  const auto in = open_unicode_file(path);
  if (!in) GTEST_SKIP() << path << " is missing (Debian package unicode-data)";
  const std::string no_break = u8(0xD7), is_break = u8(0xF7);
  std::size_t lines = 0;
  std::string line;
  while (std::getline(*in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::string text;
    std::vector<std::size_t> expected;
    std::istringstream tokens(line);
    for (std::string t; tokens >> t;) {
      if (t == is_break) {
        if (!text.empty()) expected.push_back(text.size());
      } else if (t != no_break) {
        text += u8(char32_t(std::stoul(t, nullptr, 16)));
      }
    }
    std::vector<std::size_t> actual;
    for (std::size_t pos = 0; pos < text.size();)
      actual.push_back(pos = internal::next_word_boundary(text, pos));
    EXPECT_EQ(actual, expected) << line;
    ++lines;
    if (HasFailure()) return;
  }
  EXPECT_GT(lines, 0u);
}

// ---------------------------------------------------------------------------------------
// Agreement with ICU (Unicode 15.0; 15.1 changed no case data of a character that 15.0
// already had, and the texts below use none of the characters new in 15.1).

std::string icu_map(int op, std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  static UCaseMap* map = ucasemap_open("", U_TITLECASE_ADJUST_TO_CASED, &status);
  std::string out(s.size() * 3 + 16, '\0');
  status = U_ZERO_ERROR;
  const int32_t cap = int32_t(out.size());
  const int32_t len = int32_t(s.size());
  int32_t n = 0;
  switch (op) {
    case 0: n = ucasemap_utf8ToUpper(map, out.data(), cap, s.data(), len, &status); break;
    case 1: n = ucasemap_utf8ToLower(map, out.data(), cap, s.data(), len, &status); break;
    case 2: n = ucasemap_utf8ToTitle(map, out.data(), cap, s.data(), len, &status); break;
    default: n = ucasemap_utf8FoldCase(map, out.data(), cap, s.data(), len, &status); break;
  }
  if (U_FAILURE(status)) return "ICU error";
  out.resize(size_t(n));
  return out;
}

std::string ours(int op, std::string_view s) {
  switch (op) {
    case 0: return utf8_case_map(s, case_mapping::upper);
    case 1: return utf8_case_map(s, case_mapping::lower);
    case 2: return utf8_case_map(s, case_mapping::title);
    default: return internal::utf8_case_fold(s);
  }
}

// Each code point on a line of its own (a word of its own in title case), 64K to a text.
TEST(CaseMapAgainstIcu, EveryCodePointAlone) {
  for (char32_t first = 0; first < 0x110000; first += 0x10000) {
    std::string text;
    for (char32_t cp = first; cp < first + 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      text += u8(cp);
      text += '\n';
    }
    for (int op = 0; op < 4; ++op) {
      if (ours(op, text) == icu_map(op, text)) continue;
      for (char32_t cp = first; cp < first + 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        ASSERT_EQ(hex(ours(op, u8(cp))), hex(icu_map(op, u8(cp))))
            << "U+" << std::hex << uint32_t(cp) << " operation " << op;
      }
      FAIL() << "operation " << op << " differs in the block from U+" << std::hex << uint32_t(first);
    }
  }
}

// Random texts over characters that exercise contexts and word boundaries. No colon: ICU's
// root word rules take it out of MidLetter, UAX #29 keeps it there ("a:b" is one word).
TEST(CaseMapAgainstIcu, GeneratedTexts) {
  const std::vector<std::string> alphabet = {
      "a", "Z", "x", u8(0xDF), sigma, u8(0x3C3), u8(0x3C2), u8(0x391), u8(0x130), u8(0x131),
      iota_dialytika_tonos, u8(0xFB03), u8(0x1C4), u8(0x1C5), u8(0x1C6), u8(0x149), u8(0x1F80),
      u8(0x1FB3), u8(0x13A0), u8(0xAB70), u8(0x10400), u8(0x1E921), u8(0x5D0), u8(0x30A1),
      " ", " ", ".", ",", ";", "'", "\"", "-", "_", "1", "9", "\t", "\r", "\n", u8(0x301),
      u8(0x345), u8(0xAD), u8(0x200D), u8(0x1F600), u8(0x1F1E6), u8(0x2019), u8(0x3000),
      u8(0x2E31), u8(0x66B)};
  std::mt19937 rng(20240917);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 12);
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += alphabet[pick(rng)];
    for (int op = 0; op < 4; ++op)
      ASSERT_EQ(hex(ours(op, s)), hex(icu_map(op, s))) << "input " << hex(s) << " operation " << op;
  }
}

// ---------------------------------------------------------------------------------------
// Search folding

TEST(SearchFold, DecomposesThenLowerCases) {
  struct Case {
    std::string input;
    bool case_sensitive;
    std::string expected;
  };
  const Case cases[] = {
      {u8(0xC9), false, u8({0x65, 0x301})},
      {u8(0xC9), true, u8({0x45, 0x301})},
      {"Café LATTE", false, "cafe" + u8(0x301) + " latte"},
      {"", false, ""},
      {u8(0x130), false, u8({0x69, 0x307})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(search_fold(c.case_sensitive, c.input)), hex(c.expected)) << hex(c.input);
    QuillomatSearchOptions options;
    options.case_sensitive = c.case_sensitive;
    EXPECT_EQ(hex(search_fold(options, c.input)), hex(c.expected)) << hex(c.input);
  }
}

// ---------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------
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
