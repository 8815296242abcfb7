/*
 * Checks the table of named character references, the exact lookup in it, and the decoder that
 * replaces references in UTF-8 text. Names are stored without "&" and ";", and the decoder
 * requires both around a reference. It makes a single pass, so its own output is not decoded
 * again. Text that is no complete, known reference stays as written, but a well-formed number that
 * names no character becomes U+FFFD.
 */
#include "foundation/StringUtilsHtml.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillomat {
namespace {

using namespace std::string_view_literals;

TEST(StringUtilsHtmlTable, OrderedUniqueNamesWithShortReplacements) {
  EXPECT_EQ(html_named_references.size(), 2125u);
  // The search looks for a neighbour pair whose left name is greater or equal. Finding none proves
  // strictly ascending order and so also rules out duplicates.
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
  // Pins how many replacements have two code points, so that one cut down to its first would be
  // noticed.
  EXPECT_EQ(pairs, 93u);
}

struct LookupCase {
  std::u32string_view name;
  std::optional<std::u32string_view> replacement;
};

TEST(StringUtilsHtmlTable, ExactCaseSensitiveLookup) {
  // Case is never folded: "amp" and "AMP" are found because each has its own entry, and "Amp" has
  // none. A prefix such as "am" is no match either.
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
  // In "&#38;amp;" the number gives "&" and the following "amp;" is copied, so the result reads
  // "&amp;" and stays that way. Leading zeros do not count against a number, as "&#x0000000041;"
  // shows.
  const DecodeCase cases[] = {
      {"", ""},
      {"no references", "no references"},
      {"Fish &amp; chips", "Fish & chips"},
      {"&lt;b&gt;", "<b>"},
      {"&#72;&#x69;&#X21;", "Hi!"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#x0000000041;", "A"},
      {"&#3;", "\x03"},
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_html_entities(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

// Decoding goes on after a reference it cannot decode.
TEST(StringUtilsHtmlDecode, ContinuesPastUnknownReferences) {
  // A lone ampersand must not claim the text up to the next ";". In "a & b &amp; c" that would
  // swallow the real reference; instead the first "&" is copied and the scan goes on behind it.
  const DecodeCase cases[] = {
      {"a & b &amp; c", "a & b & c"},
      {"AT&T; &lt;", "AT&T; <"},
      {"&&amp;", "&&"},
      {"&bogus; &copy;", "&bogus; \xC2\xA9"},
      {"& & & &gt;", "& & & >"},
      {"&unknown; & &#65;", "&unknown; & A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_html_entities(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

// A numeric reference is "&#" digits ";" or "&#x" hex digits ";" and nothing else: other
// texts between "&#" and ";" are prose and stay, with everything around them.
TEST(StringUtilsHtmlDecode, MalformedNumericReferencesStayAsText) {
  // Signs and blanks are listed because number parsers such as strtoul accept them. In 32 bits,
  // -4294967295 would even wrap to 1 and yield a character.
  for (const auto text :
       {"&#65 apples; pears"sv, "Item &#3 of 5; next"sv, "Tweet &#hashtag; now"sv, "&#;"sv,
        "&#x;"sv, "&#X;"sv, "&#xZZ;"sv, "&#x41zz;"sv, "&#65abc;"sv, "&#0x41;"sv, "&# 65;"sv,
        "&#\t+65;"sv, "&#-0;"sv, "&#-4294967295;"sv, "&#x 41;"sv, "&#x-41;"sv, "&#x+41;"sv,
        "ok &amp &#a;"sv}) {
    EXPECT_EQ(decode_html_entities(text), text) << testing::PrintToString(text);
  }
  // With its ";" in place, the reference in front is decoded although the malformed one behind it
  // stays.
  EXPECT_EQ(decode_html_entities("ok &amp; &#a;"), "ok & &#a;");
}

// References that name no character become U+FFFD; the text around them is kept.
TEST(StringUtilsHtmlDecode, ReferencesToNoCharacterGiveReplacementCharacter) {
  // Surrogates (55296 is 0xD800), zero and values above 0x10FFFF name no character. Numbers too
  // long for an integer type must end here as well and not wrap to some valid code point. The
  // literal before "b" is split because the hex escape would otherwise take in the b as a digit.
  const DecodeCase cases[] = {
      {"&#xDFFF; text", "\xEF\xBF\xBD text"},
      {"&#1114112;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#55296;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"a&#0;b", "a\xEF\xBF\xBD" "b"},
      {"&#0;&amp;", "\xEF\xBF\xBD&"},
      {"&#4294967295;", "\xEF\xBF\xBD"},
      {"&#99999999999;", "\xEF\xBF\xBD"},
      {"&#x00FFFFFFFFF; end", "\xEF\xBF\xBD end"},
      {"&#999999999999999999999999999999999999999999;", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_html_entities(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

// Bytes that are no UTF-8 are copied as they stand, references around them decoded.
TEST(StringUtilsHtmlDecode, IllFormedBytesAreKept) {
  EXPECT_EQ(decode_html_entities("\xFF&amp;"), "\xFF&");
  EXPECT_EQ(decode_html_entities("ok \xC3"), "ok \xC3");
  // A name outside ASCII is unknown like others, and its bytes are copied whole.
  EXPECT_EQ(decode_html_entities("&\xC3\xA9;"), "&\xC3\xA9;");
}

}  // namespace
}  // namespace quillomat
