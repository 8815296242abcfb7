#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lang/QuillomatLangParser.h"

namespace quillomat::internal {
namespace {

std::vector<std::string> strings(const lang_token_list& views) {
  return {views.begin(), views.end()};
}

TEST(ArgumentHelpers, FindOutsideMarkers) {
  const struct {
    std::string text, needle;
    std::size_t start, found;
  } cases[] = {
      {"a|b", "|", 0, 1},
      {"a|b|c", "|", 2, 3},
      {"{/Left 1|x}|y", "|", 0, 11},   // the bar inside the marker does not count
      {"{unclosed|x", "|", 0, 9},      // a brace that opens no marker is text
      {"a|b", "", 0, lang_npos},
      {"a|b", "|", 3, lang_npos},
      {"abc", "|", 0, lang_npos},
      {"x{{y}}|", "|", 0, 6},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_outside_markers(c.text, c.needle, c.start), c.found) << c.text;
}

TEST(ArgumentHelpers, FindDoubledSeparator) {
  const struct {
    std::string text, separator;
    std::size_t first, last;
  } cases[] = {
      {"/a/b//subject", "/", 4, 4},
      {"/a//b//c", "/", 2, 5},
      {"a///b", "/", 1, 2},            // overlapping pairs: three in a row give the second
      {"{/x//y}a//b", "/", 8, 8},
      {"a/b", "/", lang_npos, lang_npos},
      {"", "/", lang_npos, lang_npos},
      {"a//b", "", lang_npos, lang_npos},
      {"a\u00A7\u00A7b", "\u00A7", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_doubled_separator(c.text, c.separator, false), c.first) << c.text;
    EXPECT_EQ(find_doubled_separator(c.text, c.separator, true), c.last) << c.text;
  }
}

TEST(ArgumentHelpers, SplitOutsideMarkers) {
  const struct {
    std::string text, separator;
    bool keep_empty;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a|b|c", "|", false, {"a", "b", "c"}},
      {"a||b|", "|", false, {"a", "b"}},
      {"a||b|", "|", true, {"a", "", "b", ""}},
      {"|a", "|", true, {"", "a"}},
      {"{/Mid 1|2|x}|y", "|", false, {"{/Mid 1|2|x}", "y"}},
      {"", "|", true, {}},
      {"a|b", "", false, {"a|b"}},
      {"a, b", ", ", false, {"a", "b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strings(split_outside_markers(c.text, c.separator, c.keep_empty)), c.pieces)
        << c.text;
}

TEST(ArgumentHelpers, SplitDelimitedArgument) {
  const struct {
    std::string text;
    std::size_t max_pieces;
    std::string separator;
    std::vector<std::string> pieces;
    std::optional<std::string> rest;
  } cases[] = {
      {"/a/b/rest/", 2, "/", {"a", "b"}, "rest"},
      {"  /a/b/rest/", 2, "/", {"a", "b"}, "rest"},
      {"/a/b/", 2, "/", {"a", "b"}, "/"},           // a rest of one code point stays
      {"/a/b//", 2, "/", {"a", "b"}, ""},
      {"/a/b/x", 2, "x", {"/a/b/"}, std::nullopt},  // the separator is the last code point
      {"/a//b/", 2, "/", {"a"}, std::nullopt},       // an empty piece stops without a rest
      {"/a/", 2, "/", {"a"}, std::nullopt},
      {"a/", 1, "/", {"a"}, "/"},
      {"\u00A7x\u00A7y\u00A7", 1, "\u00A7", {"x"}, "y"},
      {"/{/Mid 1/2/x}/rest/", 1, "/", {"{/Mid 1/2/x}"}, "rest"},
      {"", 2, "", {}, std::nullopt},
      {"   ", 2, "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = split_delimited_argument(c.text, c.max_pieces);
    EXPECT_EQ(result.separator, c.separator) << c.text;
    EXPECT_EQ(strings(result.pieces), c.pieces) << c.text;
    EXPECT_EQ(result.rest.has_value(), c.rest.has_value()) << c.text;
    if (result.rest && c.rest) {
      EXPECT_EQ(*result.rest, *c.rest) << c.text;
    }
  }
}

TEST(ArgumentHelpers, CodePointsAndSpace) {
  const struct {
    std::string text, first, last;
    std::size_t leading_space;
  } cases[] = {
      {"", "", "", 0},
      {"abc", "a", "c", 0},
      {"\u00E9x\u20AC", "\u00E9", "\u20AC", 0},
      {"\xE2\x82", "\xE2\x82", "\xE2\x82", 0},     // a truncated sequence is cut at the end
      {"\x82\x82", "\x82", "\x82\x82", 0},         // continuation bytes only: from the first
      {" \t\r\n\v\fx ", " ", " ", 6},
      {"\xC2\xA0x", "\xC2\xA0", "x", 0},           // no-break space is not ASCII space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_code_point(c.text), c.first) << c.text;
    EXPECT_EQ(last_code_point(c.text), c.last) << c.text;
    EXPECT_EQ(count_leading_ascii_space(c.text), c.leading_space) << c.text;
  }
}

TEST(OptionPieces, SplitUnescapedBars) {
  const struct {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a|b", {"a", "b"}},
      {"a||b", {"a", "", "b"}},
      {"a|b|", {"a", "b"}},
      {"|a", {"", "a"}},
      {"a\\|b|c", {"a\\|b", "c"}},
      {"a\\\\|b", {"a\\\\", "b"}},
      {"a\\", {"a\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(strings(split_unescaped_bars(c.text)), c.pieces) << c.text;
}

TEST(OptionPieces, ParseOptionPieceAndUnescape) {
  const struct {
    std::string piece, key, value;
  } cases[] = {
      {"yes", "yes", "yes"},
      {" 1 : Yes please \n", "1 ", " Yes please"},
      {"a\\:b:c", "a:b", "c"},
      {"a\\|b", "a|b", "a|b"},
      {"k:v:w", "k", "v:w"},
      {":v", "", "v"},
      {"k:", "k", ""},
      {"   ", "", ""},
      {"\\x\\", "\\x\\", "\\x\\"},
  };
  for (const auto& c : cases) {
    const auto [key, value] = parse_option_piece(c.piece);
    EXPECT_EQ(key, c.key) << c.piece;
    EXPECT_EQ(value, c.value) << c.piece;
  }

  const struct {
    std::string text, unescaped;
  } unescapes[] = {
      {"", ""}, {"a\\\\b", "a\\b"}, {"\\|\\:", "|:"}, {"\\n", "\\n"}, {"end\\", "end\\"},
  };
  for (const auto& c : unescapes) EXPECT_EQ(unescape_marker_separators(c.text), c.unescaped);
}

}  // namespace
}  // namespace quillomat::internal
