/*
 * Checks the aText import from the inside out: single tags become template markers, single
 * snippets become a text with a type, and whole library files become sets of rules and skipped
 * entries. The tag and snippet tests call the converters directly on values in memory, and some
 * feed the translated text to an evaluator with a fixed date. The file tests write a library to a
 * folder first and read it back, plain or LZ4-compressed. Expected texts are compared exactly, so
 * a change to a marker's spelling or an error message shows up here.
 */
#include <gtest/gtest.h>

#include <lz4frame.h>

#include <string>
#include <vector>

#include "ImportTestSupport.h"
#include "import/QuillomatImportAText.h"

namespace quillomat::internal {
namespace {

// With null preferences the bound covers the worst case for this length, so the buffer is large
// enough before the real size is known. The final resize matters: without it, zero bytes would
// follow the frame in the test files.
std::string lz4_frame(std::string_view text) {
  std::string frame(LZ4F_compressFrameBound(text.size(), nullptr), '\0');
  const std::size_t size = LZ4F_compressFrame(frame.data(), frame.size(), text.data(), text.size(), nullptr);
  EXPECT_FALSE(LZ4F_isError(size));
  frame.resize(size);
  return frame;
}

// The abbreviations a snippet tag may refer to. A guid found here becomes a reference to the
// snippet, as "sig" does; "1F2E" is absent and becomes an UNSUPPORTED note.
const atext_abbreviations known{"sig"};

TEST(ATextTags, TagsBecomeMarkers) {
  struct tag_case {
    std::string text, expected;
  };
  // In date formats, quoted letters are literal and two quotes inside them give one, so 'd''s'
  // yields d's. An offset is set before the date and put back to 0 after it, so later dates are
  // not shifted; an offset of 0, as in day="0", writes nothing. In popup items the bar separates
  // choices and stays, while a colon is escaped: S|M:L becomes S|M\:L. Text that never closes its
  // tag passes through unchanged.
  const tag_case cases[] = {
      {"a<atext type=\"caret\"/>b", "a{^}b"},
      {"<atext type=\"clipboard\"/>", "{clip}"},
      {"<atext type=\"clipboard\" history=\"0\"/>", "{clip}"},
      {"<atext type=\"clipboard\" history=\"2\"/>", "{{--UNSUPPORTED: clipboard history 2}}"},
      {"<atext type=\"date\" format=\"short\"/>", "{DD}.{MM}.{YYYY}"},
      {"<atext type=\"date\" format=\"full\"/>", "{WW}, {D}. {NN} {YYYY}"},
      {"<atext type=\"time\" format=\"medium\"/>", "{h24}:{m}:{s}"},
      {"<atext type=\"datetime\" format=\"short\"/>", "{DD}.{MM}.{YYYY} {h24}:{m}"},
      {"<atext type=\"date\" format=\"weekofyear\"/>", "{W#ISO}"},
      {"<atext type=\"date\" format=\"d MMM yyyy 'at' HH:mm\"/>", "{D} {N} {YYYY} at {h024}:{m}"},
      {"<atext type=\"date\" format=\"'d''s' dd\"/>", "d's {DD}"},
      {"<atext type=\"date\" format=\"yyyy\" f0=\"day:1;month:-2;\"/>",
       "{{dayDelta=1}}{{monthDelta=-2}}{YYYY}{{dayDelta=0}}{{monthDelta=0}}"},
      {"<atext type=\"date\" day=\"0\" year=\"3\" format=\"yy\"/>", "{{yearDelta=3}}{YY}{{yearDelta=0}}"},
      {"<atext type=\"date\" f0=\"findweekday:1;\"/>", "{{--UNSUPPORTED: next Monday}}"},
      {"<atext type=\"date\" next=\"x\"/>", "{{--UNSUPPORTED: next weekday}}"},
      {"<atext type=\"field\" name=\"Who\" value=\"me\"/>", "{{?Who<me>}}"},
      {"<atext type=\"field\" name=\"Size\" fieldtype2=\"popup\" item=\"S|M:L\"/>", "{{?Size(S|M\\:L)}}"},
      {"<atext type=\"key\" key=\"tab\"/>", "{tab}"},
      {"<atext type=\"key\" key=\"F5\" count=\"3\"/>", "{key:3*F5}"},
      {"<atext type=\"snippet\" guid=\"sig\"/>", "{\"sig\"}"},
      {"<atext type=\"snippet\" guid=\"1F2E\"/>", "{{--UNSUPPORTED: snippet reference '1F2E'}}"},
      {"<atext type=\"param\" name=\"p\"/>", "{{p}}"},
      {"<atext type=\"mouse\"/>", "{{--UNSUPPORTED: mouse action}}"},
      {"<atext type=\"file\" path=\"/a b\"/>", "{{--UNSUPPORTED: file attachment '/a b'}}"},
      {"<atext type=\"odd\"/>", "{{--UNKNOWN aText MARKER: odd}}"},
      {"<atext x=\"1\"></atext>", "{{--UNKNOWN aText MARKER: ?}}"},
      {"open <atext type=\"caret\" and no end", "open <atext type=\"caret\" and no end"},
      // Braces of the text are literal, never markers.
      {"{clip} and {tab}", "{.clip.} and {.tab.}"},
      {"a {b} <atext type=\"caret\"/> }", "a {.b.} {^} .}"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_atext_tags(c.text, known), c.expected) << c.text;
}

// Evaluates the translated markers at a fixed instant, 4 March 2026, to show that they mean what
// the tag meant. The first result has two spaces before the 4 because the {D} marker pads a
// one-digit day to two places. In the second, day="1" moves the 4th to the 5th.
TEST(ATextTags, DateMarkersEvaluate) {
  test::FixedInstant instant;
  EXPECT_EQ(instant.evaluate(translate_atext_tags("<atext type=\"date\" format=\"EEEE d. MMMM yyyy\"/>", known)),
            "Wednesday  4. March 2026");
  EXPECT_EQ(instant.evaluate(translate_atext_tags("<atext type=\"date\" format=\"short\" day=\"1\"/>", known)),
            "05.03.2026");
  // Braces typed as text come out of the evaluation as they went in, and only the tag is replaced
  // by the year.
  EXPECT_EQ(instant.evaluate(translate_atext_tags("{clip} {YYYY} <atext type=\"date\" format=\"yyyy\"/>", known)),
            "{clip} {YYYY} 2026");
}

// Builds a snippet object from pairs in the numbered-key form of the library files. A key given
// twice keeps its last value.
boost::json::object snippet(std::initializer_list<std::pair<const char*, boost::json::value>> members) {
  boost::json::object o;
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}

// Key 3 selects the kind, 7 the script language, 4 holds the plain text and 5 the HTML. Trailing
// newlines of a script shrink to the one before the closing brace, and Python runs through the
// shell block with an interpreter line in front.
TEST(ATextSnippets, KindsAndScripts) {
  EXPECT_EQ(convert_atext_snippet(snippet({{"3", "s"}, {"7", "sh"}, {"4", "echo hi\n\n"}}), known).text,
            "{/Shell\necho hi\n}");
  EXPECT_EQ(convert_atext_snippet(snippet({{"3", "s"}, {"7", "py"}, {"4", "print(1)"}}), known).text,
            "{/Shell\n#!/usr/bin/env python3\nprint(1)\n}");
  EXPECT_EQ(convert_atext_snippet(snippet({{"3", "s"}, {"7", "js"}, {"4", "1+1"}}), known).text,
            "{/JavaScript\n1+1\n}");
  EXPECT_EQ(convert_atext_snippet(snippet({{"3", "s"}, {"7", "applescript"}, {"4", "x {y}"}}), known).text,
            "[aText applescript script — not supported on macOS]\nx {.y.}");
  // A script keeps its own braces.
  EXPECT_EQ(convert_atext_snippet(snippet({{"3", "s"}, {"7", "sh"}, {"4", "f() { echo; }"}}), known).text,
            "{/Shell\nf() { echo; }\n}");
  // A script without a language is handled as ordinary text, so its braces are escaped.
  EXPECT_EQ(convert_atext_snippet(snippet({{"3", "s"}, {"4", "{x}"}}), known).text, "{.x.}");
  // The HTML under key 5 wins over the plain text and sets the type. Without key 5, as in the last
  // check, the same kind falls back to plain text.
  const auto rich = convert_atext_snippet(snippet({{"3", "r"}, {"4", "plain"}, {"5", "<b>x</b>"}}), known);
  EXPECT_EQ(rich.text, "<!-- HTML Expansion-->\n<b>x</b>");
  EXPECT_EQ(rich.type, "text/html");
  EXPECT_EQ(convert_atext_snippet(snippet({{"3", "r"}, {"4", "plain"}}), known).type, "text/plain");
}

class ATextFiles : public test::ImportFiles {};

// A raw string, so \" and \t reach the JSON parser as escapes, and the tab in "bad\tone" exists
// only after parsing. Objects with key 99 are groups, with children under 13; the nested one
// writes it as 1.0 to show that a real number counts as well.
constexpr std::string_view library = R"({"4": [
  {"99": 1, "2": "Mail", "13": [
    {"1": ["sig"], "4": "Best, <atext type=\"caret\"/>", "10": "Signature"},
    {"10": "addr", "4": "Street 1"},
    {"1": ["sig"], "4": "again"},
    {"1": ["bad\tone"], "4": "x"},
    {"1": ["empty"], "4": ""},
    {"1": ["run"], "3": "s", "7": "sh", "4": "date"},
    {"99": 1.0, "2": "Nested", "13": [{"1": ["n"], "4": "nested"}]}
  ]},
  {"99": 1, "2": "Only groups", "13": [{"99": 1, "13": [{"1": ["d"], "4": "default name"}]}]},
  {"99": 1, "2": "All skipped", "13": [{"1": [""], "4": "x"}]},
  {"1": ["top"], "4": "not in a group"}
]})";

TEST_F(ATextFiles, GroupsSnippetsAndSkips) {
  const auto items = read_atext_import_items(write("lib.json", library));
  std::vector<std::string> names;
  for (const auto& s : items.sets) names.push_back(s.set_name);
  // A nested group becomes a set of its own after its parent. "Only groups" holds no snippet
  // directly and yields no set, its nameless child gets the default name, and "All skipped" stays
  // although it has no rules.
  EXPECT_EQ(names, (std::vector<std::string>{"Mail", "Nested", "Imported from aText", "All skipped"}));
  const auto& mail = items.sets[0];
  // Of the six snippets directly in the group, three become rules and three are skipped with a
  // reason.
  ASSERT_EQ(mail.rules.size(), 3u);
  EXPECT_EQ(mail.rules[0].abbreviation, "sig");
  EXPECT_EQ(mail.rules[0].expansion, "Best, {^}");
  EXPECT_EQ(mail.rules[0].description, "Signature");
  // This snippet has no abbreviation list, so its name under key 10 serves as both abbreviation
  // and description.
  EXPECT_EQ(mail.rules[1].abbreviation, "addr");
  EXPECT_EQ(mail.rules[1].description, "addr");
  EXPECT_EQ(mail.rules[2].expansion, "{/Shell\ndate\n}");
  EXPECT_EQ(items.script_count, 1u);
  std::vector<std::string> reasons;
  for (const auto& s : mail.skipped) reasons.push_back(s.abbreviation + ": " + s.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"sig: duplicate abbreviation in same set",
                                               "bad\tone: invalid abbreviation or empty expansion",
                                               "empty: invalid abbreviation or empty expansion"}));
  EXPECT_TRUE(items.sets[3].rules.empty());
  // The quick look at the names must list the same sets in the same order as the full import.
  EXPECT_EQ(inspect_atext_group_names(write("lib2.json", library)),
            (std::vector<std::string>{"Mail", "Nested", "Imported from aText", "All skipped"}));
}

TEST_F(ATextFiles, ReadingPlainAndLz4Files) {
  const std::string json = R"([{"99": 1, "2": "G", "13": [{"1": ["a"], "4": "A"}]}])";
  // A byte-order mark and trailing NUL bytes.
  EXPECT_EQ(read_atext_import_items(write("bom.atext", "\xEF\xBB\xBF" + json + std::string(3, '\0'))).sets.size(), 1u);
  // The frame's magic may start at offset 508 of the first 512 bytes, not at 509.
  const std::string frame = lz4_frame(json);
  // The magic takes four bytes, so 508 + 4 = 512 just fits in the searched part and the bytes
  // before it are skipped.
  const auto at508 = read_atext_import_items(write("508.atext", std::string(508, 'x') + frame));
  ASSERT_EQ(at508.sets.size(), 1u);
  EXPECT_EQ(at508.sets[0].rules[0].expansion, "A");
  try {
    // At 509 the magic would end at 513, so the file is taken for JSON and fails on its first x.
    read_atext_import_items(write("509.atext", std::string(509, 'x') + frame));
    FAIL() << "no error";
  } catch (const QuillomatImportError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("aText JSON parse error")) << e.what();
  }
  try {
    // Starts with the LZ4 frame magic, so the content counts as compressed, and the broken frame
    // is reported as such instead of being tried as JSON.
    read_atext_import_items(write("bad.atext", "\x04\x22\x4D\x18garbage"));
    FAIL() << "no error";
  } catch (const QuillomatImportError& e) {
    EXPECT_EQ(std::string(e.what()), "LZ4 decode failed");
  }
  try {
    read_atext_import_items(folder() / "missing.atext");
    FAIL() << "no error";
  } catch (const QuillomatImportError& e) {
    EXPECT_EQ(std::string(e.what()), "unable to open aText file");
  }
  // Both texts are valid JSON of the wrong shape, which is reported as a refusal and not as a
  // parse error.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"3", "aText document root is neither object nor array"},
           {"{\"4\": {}}", "aText JSON has no groups array (key '4')"}}) {
    try {
      read_atext_import_items(write("root.json", text));
      FAIL() << "no error";
    } catch (const QuillomatImportRefusal& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_F(ATextFiles, LongExpansionsAreKeptUpToTheSharedLimit) {
  // Far above the old preload limit of 1024 compressed bytes, far below 1 MiB.
  std::string text;
  // A fixed seed gives the same text on every run. The letters must look random: about 4.7 bits
  // each makes 20,000 of them roughly 11,750 bytes at best, whereas a repeated letter would
  // compress below the 1024 that is checked.
  std::uint32_t state = 7;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, which the generator needs. From 7 the
    // first state is 3,429,651,764; its upper half is 52,332, which leaves 20 modulo 26 and gives
    // the letter u. The upper bits are used because the lowest ones repeat after short cycles.
    state = state * 1'103'515'245u + 12'345u;
    text.push_back(static_cast<char>('a' + (state >> 16) % 26));
  }
  boost::json::array entries{boost::json::object{
      {"99", 1}, {"2", "G"}, {"13", boost::json::array{boost::json::object{{"1", boost::json::array{"k"}}, {"4", text}}}}}};
  const auto items = atext_import_items(entries);
  ASSERT_EQ(items.sets[0].rules.size(), 1u);
  EXPECT_GT(items.sets[0].rules[0].compressed_expansion.size(), 1024u);
}

}  // namespace
}  // namespace quillomat::internal
