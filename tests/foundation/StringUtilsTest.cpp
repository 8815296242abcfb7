/*
 * Feeds tables of inputs and expected results through the string helpers for splitting, joining,
 * replacing, escaping, quoted-printable decoding, number parsing and URL handling. Most tests hold
 * an array of a small case struct and loop over it with non-fatal checks, so one wrong row does
 * not hide the next. Failure messages pass the input through PrintToString, which shows control
 * bytes in escaped form. The tests share no state and need no order.
 */
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsUrl.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillomat {
namespace {

using namespace std::string_view_literals;
using views = std::vector<std::string_view>;

// Both fields view string literals, which live for the whole program, so the rows own nothing.
struct SplitLinesCase {
  std::string_view text;
  views expected;
};

// CR and LF each end a line and empty pieces vanish, so CR LF needs no special pairing:
// "a\r\n\r\nb\n" gives just a and b.
TEST(StringUtilsSplit, SplitLinesDropsEmptyPieces) {
  const SplitLinesCase cases[] = {
      {"", {}},
      {"\n", {}},
      {"\r\n\r\n", {}},
      {"a\r\n\r\nb\n", {"a", "b"}},
      {"one", {"one"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"\n\nlast", {"last"}},
      {"caf\xC3\xA9\nx", {"caf\xC3\xA9", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(StringUtilsSplit, SplitLinesPointsIntoTheText) {
  const std::string text = "ab\ncd";
  const auto lines = split_lines(text);
  // Fatal, because lines[1] below would be out of range with fewer pieces.
  ASSERT_EQ(lines.size(), 2u);
  // In "ab\ncd" the c is at offset 3, so equal pointers prove that the piece is a view into text
  // and not a copy. Callers must therefore keep the text alive.
  EXPECT_EQ(lines[1].data(), text.data() + 3);
}

struct SplitCase {
  std::string_view text;
  std::string_view delimiters;
  bool keep_empty;
  views expected;
};

// With keep_empty, n delimiters give n + 1 pieces: the three commas of "a,,b," give four. Empty
// text is the exception and gives no piece in either mode.
TEST(StringUtilsSplit, SplitAtDelimiterBytes) {
  const SplitCase cases[] = {
      {"", ",", true, {}},
      {"", ",", false, {}},
      {"a,,b,", ",", true, {"a", "", "b", ""}},
      {"a,,b,", ",", false, {"a", "b"}},
      {",", ",", true, {"", ""}},
      {",", ",", false, {}},
      {"abc", ",", true, {"abc"}},
      {"abc", "", false, {"abc"}},
      {"a b;c", " ;", false, {"a", "b", "c"}},
      // Each byte of the set is one delimiter, not a multi-byte separator.
      {"a;,b", ",;", true, {"a", "", "b"}},
      {",a", ",", true, {"", "a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.text, c.delimiters, c.keep_empty), c.expected)
        << testing::PrintToString(c.text) << " at " << testing::PrintToString(c.delimiters)
        << " keep_empty " << c.keep_empty;
  }
}

struct JoinCase {
  views pieces;
  std::string_view separator;
  std::string expected;
};

// Joining n pieces writes n - 1 separators, so two empty pieces give one comma. No pieces and one
// empty piece both give empty text, so a join cannot always be undone.
TEST(StringUtilsJoin, SeparatorOnlyBetweenPieces) {
  const JoinCase cases[] = {
      {{"a", "b", "c"}, ", ", "a, b, c"},
      {{}, ", ", ""},
      {{""}, ", ", ""},
      {{"a"}, "--", "a"},
      {{"", ""}, ",", ","},
      {{"a", "b"}, "", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.pieces, c.separator), c.expected) << testing::PrintToString(c.pieces);
  }
}

struct ReplaceCase {
  std::string text;
  std::string_view pattern;
  std::string_view replacement;
  std::string expected;
};

// Matches are taken from the left without overlap: in "aaa" the pattern "aa" uses up the first two
// bytes and the last stays, giving "ba". An empty pattern changes nothing.
TEST(StringUtilsReplace, ReplaceAllAndInPlaceAgree) {
  const ReplaceCase cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"abc", "b", "b", "abc"},
      {"ab", "abc", "x", "ab"},
      {"abc", "z", "x", "abc"},
      {"a.b.c", ".", "", "abc"},
      {"xyxy", "xy", "xy!", "xy!xy!"},
      {"abab", "ab", "a", "aa"},
      {"", "a", "b", ""},
      {"a\xCB\xBD" "b", "\xCB\xBD", " ", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.pattern, c.replacement), c.expected)
        << testing::PrintToString(c.text);
    // The in-place variant changes its argument, so it works on a copy and c.text stays intact for
    // the message.
    std::string in_place = c.text;
    replace_all_in_place(in_place, c.pattern, c.replacement);
    EXPECT_EQ(in_place, c.expected) << testing::PrintToString(c.text);
  }
}

// Shared by the escaping, decoding, visible-space and percent-encoding tests. The fields are views
// with a length, so a row can hold a NUL byte when it is written with the sv suffix.
struct EscapeCase {
  std::string_view text;
  std::string_view expected;
};

TEST(StringUtilsEscape, MarkerSeparators) {
  const EscapeCase cases[] = {
      {"a:b|c\\d", "a\\:b\\|c\\\\d"},
      {"", ""},
      {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
      {"::", "\\:\\:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_marker_separators(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

// An "=" without two hex digits or a line break behind it stays as it is. In "==41" the second "="
// starts no escape either, so no "A" appears.
TEST(StringUtilsQuotedPrintable, Decodes) {
  const EscapeCase cases[] = {
      {"caf=C3=A9", "caf\xC3\xA9"},
      {"=41=4a", "AJ"},
      {"=4Z", "=4Z"},
      {"==41", "==41"},
      {"a=\r\nb", "ab"},
      {"a=\nb", "ab"},
      {"a=\rb", "ab"},
      {"=\n", ""},
      {"=\r", ""},
      {"x=", "x="},
      {"=4", "=4"},
      {"=", "="},
      {"=00", "\0"sv},
      {"=FF=ff", "\xFF\xFF"},
      {"a = b", "a = b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_quoted_printable(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

// Each two-byte mark shrinks to one blank, so the first row goes from six bytes to four.
TEST(StringUtilsVisibleSpace, MarksBecomeBlanks) {
  const EscapeCase cases[] = {
      {"a\xCB\xBD" "b\xCB\xBD", "a b "},
      {"\xCB\xBD", " "},
      {"\xCB", "\xCB"},
      {"", ""},
      {"no mark", "no mark"},
      // Only the exact sequence: a lone lead byte or continuation byte stays.
      {"\xCB\xBC\xBD", "\xCB\xBC\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_visible_space_marks(std::string(c.text)), c.expected)
        << testing::PrintToString(c.text);
  }
}

struct ParseDoubleCase {
  std::string_view text;
  std::optional<double> expected;
};

// The number must fill the whole text, without blanks or a leading plus. "1e999" is too large for
// a double and gives no value, while a spelled-out "inf" gives infinity.
TEST(StringUtilsParseDouble, WholeTextOrNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const ParseDoubleCase cases[] = {
      {"", std::nullopt},
      {"0", 0.0},
      {"1.5", 1.5},
      {"-2e3", -2000.0},
      {"2.5E-1", 0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"inf", inf},
      {"-infinity", -inf},
      {"1.5x", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"+1", std::nullopt},
      {"1,5", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_double(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

// NaN is unequal to itself, so it cannot be compared through the table above.
TEST(StringUtilsParseDouble, NaN) {
  for (const auto text : {"nan"sv, "-nan"sv, "NaN"sv}) {
    const auto value = parse_double(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

struct UrlCase {
  std::string_view text;
  bool valid;
};

TEST(StringUtilsUrl, ValidOnlyForAbsoluteUris) {
  const UrlCase cases[] = {
      {"file:///C:/x", true},
      {"https://example.com/a?b=c#d", true},
      {"mailto:someone@example.com", true},
      {"urn:isbn:0451450523", true},
      {"file:///home/user/My%20Sets", true},
      {"", false},
      {"/a/b", false},
      {"word", false},
      {"//host/path", false},
      {"http://exa mple.com", false},
      {"1http://x", false},
      {"https://example.com/\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_url(c.text), c.valid) << testing::PrintToString(c.text);
    // One row drives both functions, so is_valid_url and parse_url must agree, and a parsed URL
    // must keep its text unchanged.
    if (c.valid) {
      EXPECT_EQ(parse_url(c.text).buffer(), c.text);
    } else {
      EXPECT_THROW(parse_url(c.text), std::invalid_argument) << testing::PrintToString(c.text);
    }
  }
}

TEST(StringUtilsUrl, ParsedUrlOwnsItsText) {
  std::string text = "https://example.com/path";
  const auto url = parse_url(text);
  // Overwrites the source at the same length, so a URL that still pointed into it would now show x
  // characters.
  text.assign(text.size(), 'x');
  EXPECT_EQ(url.buffer(), "https://example.com/path");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.path(), "/path");
}

TEST(StringUtilsUrl, ParseErrorNamesTheText) {
  try {
    parse_url("bareword");
    // Reached only when parse_url returns normally; another exception type would pass the handler
    // and fail the test.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid URL bareword");
  }
}

// The slash is kept, so a whole path can be encoded at once. The percent sign is encoded too, so
// encoding twice changes the text again.
TEST(StringUtilsUrl, PercentEncode) {
  const EscapeCase cases[] = {
      {"C:/Users/a b", "C%3A/Users/a%20b"},
      {"\x05", "%05"},
      {"\n", "%0A"},
      {"\xC3\xA9", "%C3%A9"},
      {"100%", "100%25"},
      {"AZaz09-./_~", "AZaz09-./_~"},
      {"a?b#c&d=e+f", "a%3Fb%23c%26d%3De%2Bf"},
      {"\0"sv, "%00"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace quillomat
