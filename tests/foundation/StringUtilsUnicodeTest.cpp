/*
 * Checks Unicode support on three levels: properties of single code points, predicates over whole
 * texts, and the division of text into grapheme clusters. Expected values come from hand-written
 * tables and from two outside references, ICU for the code point properties and the Unicode
 * grapheme break test file for the clusters. Cluster tests compare the iterator, collected by
 * clusters_of, with the separate counting function, so a rule changed in one of them shows up
 * against the other. Texts are mostly built from code points with u8, and failing texts are
 * printed as bytes with hex.
 */
#include "foundation/StringUtilsUnicode.h"

#include <gtest/gtest.h>

#include "support/TextSupport.h"
#include <unicode/uchar.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat {

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload stands in quillomat
// itself. Inside the unnamed namespace below it would not be found, and failures would show raw
// object bytes.
void PrintTo(const grapheme_positions& p, std::ostream* os) {
  *os << "{" << p.first << ", " << p.last << "}";
}
void PrintTo(const character_counts& c, std::ostream* os) {
  *os << "{" << c.code_points << ", " << c.graphemes << "}";
}

namespace {

using test::hex;
using test::u8;

// Copies each cluster into a string of its own, so the result compares directly with the expected
// lists and does not depend on how long the text lives.
std::vector<std::string> clusters_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view g : graphemes(text)) out.emplace_back(g);
  return out;
}

// ---------------------------------------------------------------------------------------
// Code point properties

TEST(UnicodeProperties, BreakCharacters) {
  struct Case {
    char32_t cp;
    bool is_break;
  };
  // The rows mark the border between word and gap. Numbers count as word characters even when they
  // are no digits, such as U+00BD, and the apostrophe-like characters keep a word such as "don't"
  // in one piece. Values above 0x10FFFF are accepted as input and count as breaks, just like
  // U+FFFD.
  const Case cases[] = {
      // letters and numbers of every script
      {U'a', false}, {U'Z', false}, {0x00E9, false}, {0x4E2D, false}, {U'7', false},
      {0x0661, false}, {0x2163, false}, {0x00BD, false},
      // the apostrophe-like characters inside words
      {0x0027, false}, {0x0060, false}, {0x00B4, false}, {0x2018, false}, {0x2019, false},
      // an Alphabetic mark is part of a word, a plain combining mark is not
      {0x0345, false}, {0x0301, true},
      // blanks, punctuation, symbols, controls
      {0x0020, true}, {0x002D, true}, {0x002E, true}, {0x002C, true}, {0x0021, true},
      {0x0022, true}, {0x0009, true}, {0x00A0, true}, {0x2014, true}, {0x201C, true},
      {0x0000, true}, {0x1F600, true}, {0x2026, true},
      {0xFFFD, true}, {0x110000, true}, {0xFFFFFFFF, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_word_break_code_point(c.cp), c.is_break) << std::hex << "U+" << uint32_t(c.cp);
}

TEST(UnicodeProperties, CodePointTables) {
  struct Case {
    char32_t cp;
    // The rows fill these fields by position, so the order of the flags must match the columns of
    // the table below.
    unicode_general_category gc;
    bool alphabetic, white_space, uppercase, lowercase, cased, case_ignorable;
  };
  using gc = unicode_general_category;
  // Several rows show that the flags cannot be derived from the general category alone. U+02B0 is
  // a modifier letter and yet lowercase, U+0903 is a mark and yet alphabetic, and U+01C5 is cased
  // without being uppercase or lowercase.
  const Case cases[] = {
      {U'A', gc::Lu, true, false, true, false, true, false},
      {U'a', gc::Ll, true, false, false, true, true, false},
      {0x01C5, gc::Lt, true, false, false, false, true, false},
      {0x02B0, gc::Lm, true, false, false, true, true, true},
      {U'1', gc::Nd, false, false, false, false, false, false},
      {U' ', gc::Zs, false, true, false, false, false, false},
      {0x0085, gc::Cc, false, true, false, false, false, false},
      {0x2028, gc::Zl, false, true, false, false, false, false},
      {U'\'', gc::Po, false, false, false, false, false, true},
      {0x0301, gc::Mn, false, false, false, false, false, true},
      {0x0903, gc::Mc, true, false, false, false, false, false},
      {0x20DD, gc::Me, false, false, false, false, false, true},
      {0x24B6, gc::So, true, false, true, false, true, false},  // circled A: Other_Uppercase
      {0xD800, gc::Cs, false, false, false, false, false, false},
      {0xE000, gc::Co, false, false, false, false, false, false},
      {0x10FFFF, gc::Cn, false, false, false, false, false, false},
      // new in 15.1: CJK Extension I and the ideographic description characters
      {0x2EBF0, gc::Lo, true, false, false, false, false, false},
      {0x2FFC, gc::So, false, false, false, false, false, false},
      // first assigned after 15.1: still unassigned here
      {0x1C89, gc::Cn, false, false, false, false, false, false},
      // a nonspacing mark in 15.1 (later a spacing one)
      {0x1171E, gc::Mn, true, false, false, false, false, true},
      // beyond the code space: the properties of U+FFFD
      {0x110000, gc::So, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Names the code point for the seven checks that follow, whose own messages would show only
    // the two values.
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << uint32_t(c.cp));
    EXPECT_EQ(general_category(c.cp), c.gc);
    EXPECT_EQ(is_alphabetic_code_point(c.cp), c.alphabetic);
    EXPECT_EQ(is_white_space_code_point(c.cp), c.white_space);
    EXPECT_EQ(is_uppercase_code_point(c.cp), c.uppercase);
    EXPECT_EQ(is_lowercase_code_point(c.cp), c.lowercase);
    EXPECT_EQ(is_cased_code_point(c.cp), c.cased);
    EXPECT_EQ(is_case_ignorable_code_point(c.cp), c.case_ignorable);
  }
}

TEST(UnicodeProperties, GraphemeTable) {
  struct Case {
    char32_t cp;
    grapheme_break_property gcb;
    // Kept apart from gcb because neither value determines the other: U+0900 and U+093C are both
    // extend for cluster breaks, but only U+093C is extend for conjuncts.
    indic_conjunct_break incb;
  };
  using g = grapheme_break_property;
  using i = indic_conjunct_break;
  // Covers the break classes with at least one code point each. Neighbouring Hangul syllables can
  // differ: U+AC00 is a leading consonant with a vowel (lv), while U+AC01 also has a trailing
  // consonant (lvt).
  const Case cases[] = {
      {U'a', g::other, i::none},          {0x0600, g::prepend, i::none},
      {U'\r', g::cr, i::none},            {U'\n', g::lf, i::none},
      {0x0001, g::control, i::none},      {0x0308, g::extend, i::extend},
      {0x1F1E6, g::regional_indicator, i::none},
      {0x0903, g::spacing_mark, i::none}, {0x1100, g::l, i::none},
      {0x1160, g::v, i::none},            {0x11A8, g::t, i::none},
      {0xAC00, g::lv, i::none},           {0xAC01, g::lvt, i::none},
      {0x200D, g::zwj, i::extend},        {0x00A9, g::extended_pictographic, i::none},
      {0x1F600, g::extended_pictographic, i::none},
      {0x0915, g::other, i::consonant},   {0x094D, g::extend, i::linker},
      {0x093C, g::extend, i::extend},     {0x0900, g::extend, i::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << uint32_t(c.cp));
    EXPECT_EQ(grapheme_break(c.cp), c.gcb);
    EXPECT_EQ(conjunct_break(c.cp), c.incb);
  }
}

// Our Unicode 15.1 tables against ICU's, over the whole code space. ICU here carries
// Unicode 15.0, so the code points first assigned in 15.1 are left out: U+2FFC..U+2FFF and
// U+31EF (So) and U+2EBF0..U+2EE5D (CJK Extension I, Lo and Alphabetic). Every other code
// point has the same general category, Alphabetic, White_Space, case properties and
// grapheme break value (with Extended_Pictographic) in both versions.
bool new_in_15_1(char32_t cp) {
  // These ranges excuse code points from the ICU comparison, so widening them would hide real
  // differences. With an ICU that carries another Unicode version the set has to be worked out
  // again.
  return (cp >= 0x2FFC && cp <= 0x2FFF) || cp == 0x31EF || (cp >= 0x2EBF0 && cp <= 0x2EE5D);
}

// Translates ICU's category constants by name, so the two enums need not share their numbering or
// order.
unicode_general_category from_icu(int8_t icu) {
  using gc = unicode_general_category;
  switch (icu) {
    case U_UNASSIGNED: return gc::Cn;
    case U_UPPERCASE_LETTER: return gc::Lu;
    case U_LOWERCASE_LETTER: return gc::Ll;
    case U_TITLECASE_LETTER: return gc::Lt;
    case U_MODIFIER_LETTER: return gc::Lm;
    case U_OTHER_LETTER: return gc::Lo;
    case U_NON_SPACING_MARK: return gc::Mn;
    case U_COMBINING_SPACING_MARK: return gc::Mc;
    case U_ENCLOSING_MARK: return gc::Me;
    case U_DECIMAL_DIGIT_NUMBER: return gc::Nd;
    case U_LETTER_NUMBER: return gc::Nl;
    case U_OTHER_NUMBER: return gc::No;
    case U_CONNECTOR_PUNCTUATION: return gc::Pc;
    case U_DASH_PUNCTUATION: return gc::Pd;
    case U_START_PUNCTUATION: return gc::Ps;
    case U_END_PUNCTUATION: return gc::Pe;
    case U_INITIAL_PUNCTUATION: return gc::Pi;
    case U_FINAL_PUNCTUATION: return gc::Pf;
    case U_OTHER_PUNCTUATION: return gc::Po;
    case U_MATH_SYMBOL: return gc::Sm;
    case U_CURRENCY_SYMBOL: return gc::Sc;
    case U_MODIFIER_SYMBOL: return gc::Sk;
    case U_OTHER_SYMBOL: return gc::So;
    case U_SPACE_SEPARATOR: return gc::Zs;
    case U_LINE_SEPARATOR: return gc::Zl;
    case U_PARAGRAPH_SEPARATOR: return gc::Zp;
    case U_CONTROL_CHAR: return gc::Cc;
    case U_FORMAT_CHAR: return gc::Cf;
    case U_SURROGATE: return gc::Cs;
    case U_PRIVATE_USE_CHAR: return gc::Co;
  }
  // Reached only for a value that no case lists; it is then treated as unassigned.
  return gc::Cn;
}

// Gives ICU's answer in the shape of the tested table, which folds Extended_Pictographic into the
// break property. ICU keeps these as two separate properties, so two queries are needed.
grapheme_break_property from_icu_gcb(UChar32 cp) {
  using g = grapheme_break_property;
  // Must come before the switch: for a pictograph such as U+00A9 ICU's break property is plain
  // "other", and the switch would return that.
  if (u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC)) return g::extended_pictographic;
  switch (u_getIntPropertyValue(cp, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_PREPEND: return g::prepend;
    case U_GCB_CR: return g::cr;
    case U_GCB_LF: return g::lf;
    case U_GCB_CONTROL: return g::control;
    case U_GCB_EXTEND: return g::extend;
    case U_GCB_REGIONAL_INDICATOR: return g::regional_indicator;
    case U_GCB_SPACING_MARK: return g::spacing_mark;
    case U_GCB_L: return g::l;
    case U_GCB_V: return g::v;
    case U_GCB_T: return g::t;
    case U_GCB_LV: return g::lv;
    case U_GCB_LVT: return g::lvt;
    case U_GCB_ZWJ: return g::zwj;
    default: return g::other;
  }
}

// Walks the whole code space, surrogates included, and compares each code point with ICU in all
// properties at once.
TEST(UnicodeProperties, AgreeWithIcuOutsideTheChangesOf15_1) {
  int mismatches = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (new_in_15_1(cp)) continue;
    // UChar32 is a signed 32-bit type; the cast loses nothing, since the loop ends at 0x10FFFF.
    const auto c = static_cast<UChar32>(cp);
    const bool alpha = u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
    const auto gc = from_icu(u_charType(c));
    // Alphanumeric is expected to mean Alphabetic or one of the three number categories. U+00BD is
    // not alphabetic but has category No, so it counts.
    const bool numeric = gc == unicode_general_category::Nd ||
                         gc == unicode_general_category::Nl || gc == unicode_general_category::No;
    // ICU's property query returns UBool, an integer type in C, so bool() makes the comparisons
    // depend only on zero or non-zero.
    const bool same =
        general_category(cp) == gc && is_alphabetic_code_point(cp) == alpha &&
        is_white_space_code_point(cp) == bool(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) &&
        is_cased_code_point(cp) == bool(u_hasBinaryProperty(c, UCHAR_CASED)) &&
        is_case_ignorable_code_point(cp) == bool(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) &&
        is_lowercase_code_point(cp) == bool(u_hasBinaryProperty(c, UCHAR_LOWERCASE)) &&
        is_uppercase_code_point(cp) == bool(u_hasBinaryProperty(c, UCHAR_UPPERCASE)) &&
        grapheme_break(cp) == from_icu_gcb(c) && is_alphanumeric_code_point(cp) == (alpha || numeric);
    // The order of the operands matters: every mismatch is counted, but only the first 20 are
    // printed. With 1000 differences the log shows 20 of them, and the final check still reports
    // 1000.
    if (!same && ++mismatches <= 20)
      ADD_FAILURE() << std::hex << "U+" << uint32_t(cp) << " differs from ICU";
  }
  EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------------------
// Text predicates

TEST(UnicodeText, Predicates) {
  using predicate = bool (*)(std::string_view) noexcept;
  struct Case {
    const char* name;
    // noexcept is part of the function pointer type, so a predicate that lost it would no longer
    // compile in this table.
    predicate f;
    std::string text;
    bool expected;
  };
  // Empty text satisfies is_alphanumeric_or_whitespace, which asks something of each character,
  // and fails the other predicates. Ill-formed bytes behave as U+FFFD, which is neither
  // alphanumeric nor uppercase but is a word break. The literal "\xC3" "abc" is written in two
  // parts because a hex escape would otherwise take in the letters a, b and c as further digits.
  const Case cases[] = {
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, "", true},
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, "a b 1 2", true},
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, "ab\tcd", true},
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, "ab" + u8(0x3000) + "cd", true},
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, u8({0x4E2D, 0x0661, 0x2163}), true},
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, "a-b", false},
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, "ab.", false},
      {"is_alphanumeric_or_whitespace", is_alphanumeric_or_whitespace, "ab\xFF", false},
      {"is_all_uppercase", is_all_uppercase, "ABC", true},
      {"is_all_uppercase", is_all_uppercase, u8({0x00C4, 0x00D6}), true},
      {"is_all_uppercase", is_all_uppercase, "AB1", false},
      {"is_all_uppercase", is_all_uppercase, "A B", false},
      {"is_all_uppercase", is_all_uppercase, "", false},
      {"is_all_uppercase", is_all_uppercase, "AB\xC3", false},
      {"contains_lowercase", contains_lowercase, "", false},
      {"contains_lowercase", contains_lowercase, "123", false},
      {"contains_lowercase", contains_lowercase, "ABc", true},
      {"contains_lowercase", contains_lowercase, "AB" + u8(0x00DF), true},
      {"starts_with_uppercase", starts_with_uppercase, "Abc", true},
      {"starts_with_uppercase", starts_with_uppercase, u8(0x00C9) + "t", true},
      {"starts_with_uppercase", starts_with_uppercase, "1A", false},
      {"starts_with_uppercase", starts_with_uppercase, "", false},
      {"starts_with_word_break", starts_with_word_break, " abc", true},
      {"starts_with_word_break", starts_with_word_break, "abc", false},
      {"starts_with_word_break", starts_with_word_break, "'abc", false},
      {"starts_with_word_break", starts_with_word_break, "", false},
      {"starts_with_word_break", starts_with_word_break, "\xC3" "abc", true},  // truncated
      {"ends_with_word_break", ends_with_word_break, "abc ", true},
      {"ends_with_word_break", ends_with_word_break, "abc", false},
      {"ends_with_word_break", ends_with_word_break, "", false},
      {"ends_with_word_break", ends_with_word_break, "ab" + u8(0x2019), false},
      {"ends_with_word_break", ends_with_word_break, "ab" + u8(0x2014), true},
      {"ends_with_word_break", ends_with_word_break, "x" + u8(0x00E9), false},
      {"ends_with_word_break", ends_with_word_break, "x" + u8(0x10400), false},
      // ill-formed tails decode backwards as U+FFFD
      {"ends_with_word_break", ends_with_word_break, "abc\xE2\x82", true},
      {"ends_with_word_break", ends_with_word_break, "abc\x80\x80", true},
      {"ends_with_word_break", ends_with_word_break, u8(0x00E9) + "\xA9", true},
      {"ends_with_word_break", ends_with_word_break, "\xA9", true},
      {"is_ellipsis", is_ellipsis, "...", true},
      {"is_ellipsis", is_ellipsis, u8(0x2026), true},
      {"is_ellipsis", is_ellipsis, "....", false},
      {"is_ellipsis", is_ellipsis, ".. ", false},
      {"is_ellipsis", is_ellipsis, "..", false},
      {"is_ellipsis", is_ellipsis, "", false},
      {"is_ellipsis", is_ellipsis, u8(0x2026) + ".", false},
      {"is_ellipsis", is_ellipsis, "\xE2\x80", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.f(c.text), c.expected) << c.name << "(" << hex(c.text) << ")";
}

// ---------------------------------------------------------------------------------------
// Grapheme clusters

struct ClusterCase {
  // Shown as the trace of a failing row, so it should tell the rows apart.
  const char* what;
  std::string text;
  // Joined together, the clusters give back the text exactly; no byte is dropped, not even an
  // ill-formed one.
  std::vector<std::string> clusters;
};

// Each row gives a text and its division. The strings named first recur in several rows, once in
// the text and again in the expected clusters.
std::vector<ClusterCase> cluster_cases() {
  const std::string e_acute = u8({U'e', 0x0301});
  const std::string ri_de = u8({0x1F1E9, 0x1F1EA});
  const std::string family = u8({0x1F469, 0x200D, 0x1F4BB});
  // Some results depend on more than two neighbouring code points. Regional indicators pair up
  // from the left, so three give a pair and a single, and four give two pairs. A conjunct needs a
  // linker somewhere between two consonants, with extending marks allowed around it. In the
  // ill-formed rows a replacement acts as a normal character: the byte FF followed by U+0301 is
  // one cluster of three bytes.
  return {
      {"empty", "", {}},
      {"ascii", "ab", {"a", "b"}},
      {"combining mark", e_acute, {e_acute}},
      {"CR LF", "\r\n", {"\r\n"}},
      {"LF CR", "\n\r", {"\n", "\r"}},
      {"CR before a mark", "\r" + u8(0x0301), {"\r", u8(0x0301)}},
      {"two regional indicators", ri_de, {ri_de}},
      {"three regional indicators", ri_de + u8(0x1F1E6), {ri_de, u8(0x1F1E6)}},
      {"four regional indicators", ri_de + ri_de, {ri_de, ri_de}},
      {"regional indicators after a letter", "a" + ri_de, {"a", ri_de}},
      {"emoji ZWJ sequence", family, {family}},
      {"emoji with modifier and ZWJ",
       u8({0x1F44D, 0x1F3FD}) + u8({0x1F469, 0x1F3FD, 0x200D, 0x1F692}),
       {u8({0x1F44D, 0x1F3FD}), u8({0x1F469, 0x1F3FD, 0x200D, 0x1F692})}},
      {"ZWJ after a letter does not join", u8({U'a', 0x200D, 0x1F600}),
       {u8({U'a', 0x200D}), u8(0x1F600)}},
      {"Hangul jamo L V T", u8({0x1100, 0x1161, 0x11A8}), {u8({0x1100, 0x1161, 0x11A8})}},
      {"Hangul LV then T", u8({0xAC00, 0x11A8}) + u8(0xAC00), {u8({0xAC00, 0x11A8}), u8(0xAC00)}},
      {"Devanagari conjunct", u8({0x0915, 0x094D, 0x0937}), {u8({0x0915, 0x094D, 0x0937})}},
      {"conjunct across nukta and ZWJ", u8({0x0915, 0x093C, 0x200D, 0x094D, 0x0924}),
       {u8({0x0915, 0x093C, 0x200D, 0x094D, 0x0924})}},
      {"ZWJ after the linker", u8({0x0915, 0x094D, 0x200D, 0x0924}),
       {u8({0x0915, 0x094D, 0x200D, 0x0924})}},
      {"linker before a non-consonant", u8({0x0915, 0x094D, U'a'}), {u8({0x0915, 0x094D}), "a"}},
      {"two linkers in a row", u8({0x0915, 0x094D, 0x094D, 0x0924}),
       {u8({0x0915, 0x094D, 0x094D, 0x0924})}},
      {"no linker, no conjunct", u8({0x0915, 0x093C, 0x0924}), {u8({0x0915, 0x093C}), u8(0x0924)}},
      {"linker without consonant", u8({U'a', 0x094D, 0x0924}), {u8({U'a', 0x094D}), u8(0x0924)}},
      {"conjunct chain", u8({0x0915, 0x094D, 0x0924, 0x094D, 0x092F}),
       {u8({0x0915, 0x094D, 0x0924, 0x094D, 0x092F})}},
      {"prepend", u8({0x0600, U'1'}), {u8({0x0600, U'1'})}},
      {"spacing mark", u8({0x0915, 0x093F}), {u8({0x0915, 0x093F})}},
      // ill-formed bytes are one U+FFFD per maximal subpart
      {"truncated sequence", "\xE2\x82", {"\xE2\x82"}},
      {"surrogate bytes", "\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},
      {"overlong", "\xC0\xAF", {"\xC0", "\xAF"}},
      {"bad second byte", "\xE2" "A", {"\xE2", "A"}},
      {"mark after a replacement", "\xFF\xCC\x81", {"\xFF\xCC\x81"}},
      {"above the code space", "a\xF4\x90\x80\x80", {"a", "\xF4", "\x90", "\x80", "\x80"}},
  };
}

TEST(GraphemeClusters, IteratorAndCount) {
  for (const ClusterCase& c : cluster_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clusters_of(c.text), c.clusters);
    // Counting must agree with the iterator's division, although it may take shortcuts that the
    // iterator does not.
    EXPECT_EQ(count_graphemes(c.text), c.clusters.size());
  }
}

TEST(GraphemeClusters, IteratorPositions) {
  // The letter takes one byte, the e with its mark 1 + 2 bytes, and CR LF two, hence the spans 0
  // to 1, 1 to 4 and 4 to 6.
  const std::string text = "a" + u8({U'e', 0x0301}) + "\r\n";
  auto it = grapheme_iterator::begin(text);
  const auto end = grapheme_iterator::end(text);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Positions are byte offsets and the end is exclusive, so each span begins where the one before
  // it ended.
  for (; it != end; ++it) spans.emplace_back(it.cluster_begin(), it.cluster_end());
  const std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 1}, {1, 4}, {4, 6}};
  EXPECT_EQ(spans, expected);
  ++it;  // stepping past the end stays at the end
  EXPECT_EQ(it, end);
  // An empty text has no cluster, so its begin is already its end.
  EXPECT_EQ(grapheme_iterator::begin(""), grapheme_iterator::end(""));
}

// The counting loop takes ASCII eight bytes at a time; CR LF pairs across those words and
// at the transition to non-ASCII text must hold together.
TEST(GraphemeClusters, AsciiRunsWithCrLf) {
  // Three letters are enough: both halves of the pair and one character that joins neither.
  const char alphabet[] = {'a', '\r', '\n'};
  // Ten bytes are more than one eight-byte word, so some texts have CR as the last byte of a word
  // and LF as the first byte of the next.
  for (int length = 1; length <= 10; ++length) {
    // Becomes 3 to the power of length, the number of different texts; at length 10 that is 59049.
    int combinations = 1;
    for (int i = 0; i < length; ++i) combinations *= 3;
    for (int n = 0; n < combinations; ++n) {
      std::string text;
      // Reads n as a number in base 3 with the lowest digit first, one digit per character. For
      // length 2 and n = 5 the digits are 2 and 1, which gives LF and then CR.
      for (int i = 0, k = n; i < length; ++i, k /= 3) text += alphabet[k % 3];
      std::uint64_t expected = text.size();
      // Each ASCII byte is a cluster of its own, except an LF directly after a CR. "a\r\n" starts
      // at 3 and loses 1, which leaves 2 clusters.
      for (std::size_t i = 1; i < text.size(); ++i) expected -= text[i - 1] == '\r' && text[i] == '\n';
      ASSERT_EQ(count_graphemes(text), expected) << hex(text);
      // The mark joins a preceding letter but not a CR or LF, so the simple formula above no
      // longer holds and the iterator provides the expected count.
      const std::string mixed = text + u8(0x0301) + text;
      ASSERT_EQ(count_graphemes(mixed), clusters_of(mixed).size()) << hex(mixed);
    }
  }
}

TEST(GraphemeClusters, RangeFromByteRange) {
  struct Case {
    std::string text;
    // A range in bytes, while the expected positions count clusters; in both the end is exclusive.
    byte_range range;
    grapheme_positions expected;
  };
  const std::string e_acute = u8({U'e', 0x0301});
  // The first position is the cluster count of the text before the range, and the last adds the
  // count of the range itself. For bytes 5 to 7 of the row with the accented e, the prefix has 3
  // clusters and "cd" has 2, giving 3 and 5. An end past the text is cut to its size. A begin past
  // the text gives 0 and 0, but a begin exactly at its end gives the full count twice.
  const Case cases[] = {
      {"a\xC3\xA9", {1, 3}, {1, 2}},
      {"a\xC3\xA9", {4, 5}, {0, 0}},
      {"a\xC3\xA9", {1, 100}, {1, 2}},
      {"a\xC3\xA9", {3, 3}, {2, 2}},
      {"a\xC3\xA9", {0, 0}, {0, 0}},
      {"", {0, 0}, {0, 0}},
      {"ab" + e_acute + "cd", {2, 5}, {2, 3}},
      {"ab" + e_acute + "cd", {5, 7}, {3, 5}},
      // each part is counted as a text of its own: a range that starts on the mark counts it
      {"ab" + e_acute + "cd", {3, 5}, {3, 4}},
      // an end before the begin is an empty range
      {"abc", {2, 1}, {2, 2}},
      {"abc", {3, 0}, {3, 3}},
      // a begin inside a sequence: the prefix ends in a truncated sequence (one U+FFFD)
      {"a\xC3\xA9", {2, 3}, {2, 3}},
      {"abcdef", {5, 0}, {5, 5}},
      {"abcdef", {6, 0}, {6, 6}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grapheme_range_from_byte_range(c.text, c.range), c.expected)
        << hex(c.text) << " {" << c.range.begin << ", " << c.range.end << "}";
}

TEST(GraphemeClusters, CountWithoutModifierSymbols) {
  struct Case {
    std::string text;
    character_counts expected;
  };
  // Both counts are taken as if the symbols had never been there: e, U+2318 and U+0301 leave two
  // code points that form one cluster. Ill-formed text gives zero for both counts, even for its
  // readable letters.
  const Case cases[] = {
      {u8(0x2318) + "c", {1, 1}},
      {u8({U'e', 0x0301}), {2, 1}},
      {"", {0, 0}},
      {u8({0x21E7, 0x2303, 0x2318, 0x2325, 0x229E}), {0, 0}},
      {u8({0x2303, U'a', 0x2325, U'b'}), {2, 2}},
      // removing a symbol can join what it separated
      {u8({U'e', 0x2318, 0x0301}), {2, 1}},
      {"\r" + u8(0x21E7) + "\n", {2, 1}},
      // other arrows are not modifier symbols
      {u8({0x2191, U'x'}), {2, 2}},
      // an encoded U+FFFD is a character; ill-formed text counts nothing
      {u8({0xFFFD, U'x'}), {2, 2}},
      {"ab\xE2\x82", {0, 0}},
      {"ab\xF0\x9F\x98", {0, 0}},
      {"\xED\xA0\x80", {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_characters_without_modifier_symbols(c.text), c.expected) << hex(c.text);
  }
}

// ---------------------------------------------------------------------------------------
// UAX #29 conformance: the Unicode Consortium's grapheme break test file as Debian ships it.

TEST(GraphemeClusters, ConformanceFile) {
  const char* path = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
  std::ifstream in(path);
  // The file belongs to an optional system package, so its absence skips the test instead of
  // failing it.
  if (!in) GTEST_SKIP() << path << " is missing (Debian package unicode-data)";
  const std::string divide = "\xC3\xB7";    // ÷
  const std::string no_break = "\xC3\x97";  // ×
  std::string line;
  int line_number = 0;
  int checked = 0;
  while (std::getline(in, line)) {
    ++line_number;
    // Cuts off the trailing comment. Without a "#", find returns npos and substr keeps the whole
    // line.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream tokens(line);
    std::string token;
    std::string text;
    std::vector<std::string> expected;
    // Takes a line apart token by token. For "÷ 0020 × 0308 ÷" the first mark does nothing, 0020
    // opens a cluster, the no-break mark lets 0308 join it, and the last mark opens an empty
    // cluster that is removed after the loop.
    while (tokens >> token) {
      if (token == divide) {
        // A break mark opens the next cluster, except at the start of the line, where no text has
        // been read yet.
        if (!text.empty()) expected.emplace_back();
      } else if (token == no_break) {
      } else {
        const std::string cp = u8(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
        // The leading break mark opened nothing, so the first code point has to create its cluster
        // itself.
        if (expected.empty()) expected.emplace_back();
        expected.back() += cp;
        text += cp;
      }
    }
    // The closing break mark left an empty cluster behind, which the iterator would never produce.
    if (!expected.empty() && expected.back().empty()) expected.pop_back();
    SCOPED_TRACE(testing::Message() << path << ":" << line_number);
    EXPECT_EQ(clusters_of(text), expected);
    EXPECT_EQ(count_graphemes(text), expected.size());
    ++checked;
  }
  // Without this check, a file that is present but holds no test line would pass unnoticed.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace quillomat
