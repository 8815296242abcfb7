#include "foundation/StringUtilsHtml.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillomat {
namespace {

using namespace std::string_view_literals;

TEST(StringUtilsHtmlTable, OrderedUniqueNamesWithShortReplacements) {
  EXPECT_EQ(html_named_references.size(), 2125u);
  EXPECT_TRUE(std::ranges::adjacent_find(html_named_references, std::ranges::greater_equal{},
                                         &html_named_reference::name) ==
              html_named_references.end());
  std::size_t pairs = 0;
  for (const auto& entry : html_named_references) {
    EXPECT_FALSE(entry.name.empty());
    EXPECT_EQ(entry.name.find_first_of(U"&;"), std::u32string_view::npos);
    EXPECT_GE(entry.replacement.size(), 1u);
    EXPECT_LE(entry.replacement.size(), 2u);
    if (entry.replacement.size() == 2) ++pairs;
  }
  EXPECT_EQ(pairs, 93u);
}

struct LookupCase {
  std::u32string_view name;
  std::optional<std::u32string_view> replacement;
};

TEST(StringUtilsHtmlTable, ExactCaseSensitiveLookup) {
  const LookupCase cases[] = {
      {U"amp", U"&"},
      {U"AMP", U"&"},
      {U"Amp", std::nullopt},
      {U"AElig", U"\u00C6"},       // the first name
      {U"zwnj", U"\u200C"},        // the last name
      {U"NotEqualTilde", U"\u2242\u0338"},
      {U"Afr", U"\U0001D504"},
      {U"nbsp", U"\u00A0"},
      {U"amp;", std::nullopt},
      {U"am", std::nullopt},
      {U"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_html_named_reference(c.name), c.replacement)
        << testing::PrintToString(std::u32string(c.name));
  }
}

struct DecodeCase {
  std::string_view text;
  std::string_view expected;
};

TEST(StringUtilsHtmlDecode, References) {
  const DecodeCase cases[] = {
      {"", ""},
      {"no references", "no references"},
      {"Fish &amp; chips", "Fish & chips"},
      {"&lt;b&gt;", "<b>"},
      {"&#72;&#x69;&#X21;", "Hi!"},
      {"a&#0;b", "ab"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"caf\xC3\xA9 &eacute;", "caf\xC3\xA9 \xC3\xA9"},
      {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
      // Decoded text is not decoded again.
      {"&amp;lt;", "&lt;"},
      {"&#38;amp;", "&amp;"},
      // Unclosed references and lone ampersands stay.
      {"&nbsp", "&nbsp"},
      {"&", "&"},
      {"a &amp; b &lt", "a & b &lt"},
      // Unknown or empty names stay as written.
      {"&Amp;", "&Amp;"},
      {"&;", "&;"},
      {"&#;", "&#;"},
      // Digits end at the first character outside the base.
      {"&#x41zz;", "A"},
      {"&#65abc;", "A"},
      {"&#0x41;", ""},
      {"&#x0000000041;", "A"},
      // Decimal digits may follow blanks and a sign; a minus wraps around in 32 bits.
      {"&# 65;", "A"},
      {"&#\t+65;", "A"},
      {"&#-0;", ""},
      {"&#-4294967295;", "\x01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_html_entities(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

// Decoding goes on after a reference it cannot decode, and after one that decodes to nothing.
TEST(StringUtilsHtmlDecode, ContinuesPastUnknownAndEmptyReferences) {
  const DecodeCase cases[] = {
      {"a & b &amp; c", "a & b & c"},
      {"AT&T; &lt;", "AT&T; <"},
      {"&&amp;", "&&"},
      {"&bogus; &copy;", "&bogus; \xC2\xA9"},
      {"&#0;&amp;", "&"},
      {"&#0;&#0;x", "x"},
      {"& & & &gt;", "& & & >"},
      {"&unknown; & &#65;", "&unknown; & A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_html_entities(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(StringUtilsHtmlDecode, UnencodableResultsAreEmpty) {
  for (const auto text : {"\xFF&amp;"sv, "ok \xC3"sv, "&#55296;"sv, "&#xD800;"sv,
                          "&#x110000;"sv, "&#-1;"sv, "&#4294967295;"sv, "good &#xDFFF; text"sv}) {
    EXPECT_EQ(decode_html_entities(text), "") << testing::PrintToString(text);
  }
}

TEST(StringUtilsHtmlDecode, NumericReferencesWithoutDigitsThrow) {
  for (const auto text : {"&#abc;"sv, "&#x;"sv, "&#X;"sv, "&#xZZ;"sv, "&#x 41;"sv, "&#x-41;"sv,
                          "&#x+41;"sv, "&#-;"sv, "&# ;"sv, "ok &amp; &#a;"sv}) {
    EXPECT_THROW(decode_html_entities(text), std::invalid_argument)
        << testing::PrintToString(text);
  }
}

TEST(StringUtilsHtmlDecode, NumericReferencesBeyond32BitsThrow) {
  for (const auto text : {"&#99999999999;"sv, "&#4294967296;"sv, "&#-4294967296;"sv,
                          "&#x100000000;"sv, "&#x00FFFFFFFFF;"sv}) {
    EXPECT_THROW(decode_html_entities(text), std::out_of_range) << testing::PrintToString(text);
  }
}

TEST(StringUtilsHtmlDecode, ErrorNamesTheReference) {
  try {
    decode_html_entities("x &#x; y");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string_view(e.what()).find("&#x;"), std::string_view::npos) << e.what();
  }
}

}  // namespace
}  // namespace quillomat
