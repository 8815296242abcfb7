/*
 * Checks upper, lower and title mapping, full case folding, canonical decomposition and search
 * folding of UTF-8 text. Hand-written tables pin exact output for context rules, expansion and
 * ill-formed bytes, and two tests hold the output size to its threefold bound. The four case
 * operations then run beside ICU, first over whole blocks of code points and then over random
 * texts. Those two tests pass one operation number to both sides and share one ICU case map; their
 * texts are well formed, so ill-formed input is covered by the tables alone. Most comparisons go
 * through hex, so that a failure shows text that looks alike as different.
 */
#include "foundation/StringUtilsCaseMapping.h"

#include <limits>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>

#include "foundation/CaseTestData.h"
#include "match/QuillomatSearchOptions.h"

namespace quillomat {
namespace {

using namespace test;

struct MapCase {
  std::string input;
  case_mapping mode;
  std::string expected;
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it. The mode is
// read from each row, so a table may mix modes.
void check_map_cases(const std::vector<MapCase>& cases) {
  for (const MapCase& c : cases) {
    EXPECT_EQ(hex(utf8_case_map(c.input, c.mode)), hex(c.expected))
        << "input " << hex(c.input) << " mode " << int(c.mode);
  }
}

// A capital sigma becomes U+03C2 only with a cased letter before it and none after it. In "A",
// sigma, "'B" the search forward skips the apostrophe and finds B, so the result is U+03C3; with
// nothing after the apostrophe it is U+03C2. An ill-formed byte ends the search: with FF between A
// and the sigma, the A no longer counts. Of three sigmas in a row, only the last meets both
// conditions.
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

// One code point may become several: U+FB03 gives three letters. U+1F80 becomes U+1F08 U+0399
// here, not the single U+1F88 that title case gives, so the two mappings cannot share a table
// entry for it.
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

// In each word the first cased letter takes its title form and the rest is lowered, so "1st"
// passes over the digit and gives "1St". What counts as a word decides the rest: a full stop
// between letters does not break ("A.b"), a comma does ("A,B"). The title form can differ from
// upper case, as with U+01C6 to U+01C5. The literal "\xFF" "cd" is split because a hex escape
// would otherwise take in the c and d as digits.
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
  // One U+FFFD stands for the longest start of a valid sequence, or for a single byte if there is
  // none. F0 9F 98 could still have become a character and gives one; in E0 80 80 the first 80 may
  // not follow E0, so each of the three bytes gives its own. F4 90 would lie above U+10FFFF and is
  // split the same way.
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
    // Folding and decomposition must treat ill-formed bytes exactly as the mappings do, so they
    // share the expected column.
    EXPECT_EQ(hex(internal::utf8_case_fold(c.input)), hex(c.expected)) << hex(c.input);
    EXPECT_EQ(hex(to_nfd(c.input)), hex(c.expected)) << hex(c.input);
  }
}

// The output is sized once to three times the input: these texts reach that bound exactly,
// at every length.
TEST(CaseMap, WorstCaseGrowthFillsTheOutputExactly) {
  using Op = std::string (*)(std::string_view);
  // Each unit must grow to exactly three times its bytes, or the size check below fails. U+0390
  // takes 2 bytes and its result 6; U+AC01 goes from 3 to 9, U+1D160 from 4 to 12. For title the
  // unit is 2 + 1 bytes and the result 6 + 3. The lambdas capture nothing, which lets them convert
  // to the plain function pointer Op.
  struct Case {
    const char* name;
    Op op;
    std::string unit;
    std::string unit_result;
  };
  const std::string iota_up = u8({0x399, 0x308, 0x301});
  // Serves both folding and decomposition, which agree for U+0390 because it is already lower
  // case.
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
      // Checked apart from the content: it proves that the row really reaches the bound, which a
      // unit with smaller growth would not.
      EXPECT_EQ(result.size(), 3 * input.size()) << c.name << " x" << n;
      EXPECT_EQ(result, repeat(c.unit_result, n)) << c.name << " x" << n;
    }
  }
}

TEST(CaseMap, TooLongForThreeTimesItsSizeThrows) {
  const char byte = 'a';
  // The view claims far more bytes than the single one behind it, so the functions have to refuse
  // on the length alone, before reading. With a 64-bit size_t, three times this length is 2^64 +
  // 2, which would wrap to 2 and pass for a tiny buffer.
  const std::string_view huge(&byte, std::numeric_limits<std::size_t>::max() / 3 + 1);
  EXPECT_THROW(utf8_case_map(huge, case_mapping::lower), std::bad_alloc);
  EXPECT_THROW(to_nfd(huge), std::bad_alloc);
}

// Folding ignores context and may differ from lower case: U+03C2 folds to U+03C3 wherever it
// stands, and U+1E9E folds to "ss" although its lower case is U+00DF.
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

// Agreement with ICU (Unicode 15.0; 15.1 changed no case data of a character that 15.0
// already had, and the texts below use none of the characters new in 15.1).

std::string icu_map(int op, std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and reused afterwards. The option makes ICU move from the start of a
  // word to its first cased character; by default it would stop at the digit in "1st" and leave
  // the s small.
  static UCaseMap* map = ucasemap_open("", U_TITLECASE_ADJUST_TO_CASED, &status);
  // Room for threefold growth, with some spare so that an empty input still has a buffer.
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
  // Tested before n is used, since on overflow ICU returns the length it needed, which may exceed
  // the buffer. The text returned here makes the comparison with our result fail; mere warnings
  // pass.
  if (U_FAILURE(status)) return "ICU error";
  out.resize(size_t(n));
  return out;
}

// The numbers must keep the same meaning as in icu_map: 0 upper, 1 lower, 2 title, anything else
// folding. Changing one switch alone would compare different operations.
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
      // Surrogates are not characters and have no well-formed UTF-8 encoding.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      text += u8(cp);
      text += '\n';
    }
    for (int op = 0; op < 4; ++op) {
      // The whole block is compared first, which needs one call per side. Only a mismatch leads to
      // the slow search below for the code point that causes it.
      if (ours(op, text) == icu_map(op, text)) continue;
      for (char32_t cp = first; cp < first + 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        ASSERT_EQ(hex(ours(op, u8(cp))), hex(icu_map(op, u8(cp))))
            << "U+" << std::hex << uint32_t(cp) << " operation " << op;
      }
      // Reached when each code point agrees on its own but the block does not, so the difference
      // depends on neighbouring characters.
      FAIL() << "operation " << op << " differs in the block from U+" << std::hex << uint32_t(first);
    }
  }
}

// Random texts over characters that exercise contexts and word boundaries. No colon: ICU's
// root word rules take it out of MidLetter, UAX #29 keeps it there ("a:b" is one word).
TEST(CaseMapAgainstIcu, GeneratedTexts) {
  // The blank is listed twice and so is drawn twice as often as the other entries, which gives
  // more short words.
  const std::vector<std::string> alphabet = {
      "a", "Z", "x", u8(0xDF), sigma, u8(0x3C3), u8(0x3C2), u8(0x391), u8(0x130), u8(0x131),
      iota_dialytika_tonos, u8(0xFB03), u8(0x1C4), u8(0x1C5), u8(0x1C6), u8(0x149), u8(0x1F80),
      u8(0x1FB3), u8(0x13A0), u8(0xAB70), u8(0x10400), u8(0x1E921), u8(0x5D0), u8(0x30A1),
      " ", " ", ".", ",", ";", "'", "\"", "-", "_", "1", "9", "\t", "\r", "\n", u8(0x301),
      u8(0x345), u8(0xAD), u8(0x200D), u8(0x1F600), u8(0x1F1E6), u8(0x2019), u8(0x3000),
      u8(0x2E31), u8(0x66B)};
  // The fixed seed lets a failing text come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20240917);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 12);
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += alphabet[pick(rng)];
    for (int op = 0; op < 4; ++op)
      ASSERT_EQ(hex(ours(op, s)), hex(icu_map(op, s))) << "input " << hex(s) << " operation " << op;
  }
}

// Search folding

TEST(SearchFold, DecomposesThenLowerCases) {
  struct Case {
    std::string input;
    bool case_sensitive;
    std::string expected;
  };
  // Only the lower-casing depends on the flag; decomposition happens either way. U+00C9 becomes E
  // U+0301 when case matters and e U+0301 when it does not.
  const Case cases[] = {
      {u8(0xC9), false, u8({0x65, 0x301})},
      {u8(0xC9), true, u8({0x45, 0x301})},
      {"Café LATTE", false, "cafe" + u8(0x301) + " latte"},
      {"", false, ""},
      {u8(0x130), false, u8({0x69, 0x307})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(search_fold(c.case_sensitive, c.input)), hex(c.expected)) << hex(c.input);
    // The overload that takes options must give the same result as the one that takes the bare
    // flag.
    QuillomatSearchOptions options;
    options.case_sensitive = c.case_sensitive;
    EXPECT_EQ(hex(search_fold(options, c.input)), hex(c.expected)) << hex(c.input);
  }
}

}  // namespace
}  // namespace quillomat
