/*
 * Tests the CSV import from the bottom up: splitting text into rows, reading the case and word
 * columns, detecting and translating TextExpander exports, and then whole files. The file tests
 * write a CSV file and look at the set read from it, with its rules on one side and its skipped
 * lines and reasons on the other. The macro test runs at a fixed time so that its dates can be
 * compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImportTestSupport.h"
#include "foundation/StringUtilsBytes.h"
#include "import/QuillomatCsvReader.h"
#include "import/QuillomatImportCSV.h"

namespace quillomat::internal {
namespace {

using rows = std::vector<std::vector<std::string>>;

rows fields_of(std::string_view text, char delimiter = ',') {
  rows out;
  for (const auto& row : read_csv_rows(text, delimiter)) out.push_back(row.fields);
  return out;
}

TEST(CsvReader, SplitsRowsAsWrittenInTheFile) {
  struct row_case {
    std::string text;
    rows expected;
  };
  // A final line break adds no row, but a blank line in between is a row with one empty field.
  // Quotes have a meaning only at the start of a field: ab"c stays as it is, and text after a
  // closing quote is appended, so "q"tail gives qtail. Rows keep their own widths.
  const row_case cases[] = {
      {"", {}},
      {"a,b\n", {{"a", "b"}}},
      {"a,b", {{"a", "b"}}},
      {"a,b\n\nc\n", {{"a", "b"}, {""}, {"c"}}},
      {"a,,\n", {{"a", "", ""}}},
      {" a , b \n", {{" a ", " b "}}},
      {"\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"\"two\nlines\",x\ny,z", {{"two\nlines", "x"}, {"y", "z"}}},
      {"ab\"c,d\n", {{"ab\"c", "d"}}},
      {"\"q\"tail,d\n", {{"qtail", "d"}}},
      {"a\r\nb\rc\n", {{"a"}, {"b"}, {"c"}}},
      {"1,2,3\n4\n5,6,7,8\n", {{"1", "2", "3"}, {"4"}, {"5", "6", "7", "8"}}},
      {"\"\",\"\"\n", {{"", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fields_of(c.text), c.expected) << c.text;
  EXPECT_EQ(fields_of("a;b,c\n", ';'), (rows{{"a", "b,c"}}));
}

TEST(CsvReader, RowsKnowTheirLinesAndUnterminatedQuotesNameTheirs) {
  const auto read = read_csv_rows("a,\"x\ny\"\nb,c\n", ',');
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].line, 1);
  EXPECT_EQ(read[1].line, 3);
  try {
    read_csv_rows("a,b\nc,\"open\nmore\n", ',');
    FAIL() << "no error";
  } catch (const QuillomatCsvError& e) {
    EXPECT_EQ(e.line, 2);
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos);
  }
}

TEST(CsvModes, CaseAndWordColumns) {
  EXPECT_EQ(parse_csv_case_mode("Ignore"), case_mode::ignore);
  EXPECT_EQ(parse_csv_case_mode("case_apply"), case_mode::apply);
  EXPECT_EQ(parse_csv_case_mode("MATCH"), case_mode::match);
  // Unknown and empty words fall back to match here, and unknown words to on_match below, without
  // an error.
  EXPECT_EQ(parse_csv_case_mode("other"), case_mode::match);
  EXPECT_EQ(parse_csv_case_mode(""), case_mode::match);
  EXPECT_EQ(parse_csv_word_mode("whole"), expand_mode::at_word_break);
  EXPECT_EQ(parse_csv_word_mode("Word"), expand_mode::at_word_break);
  EXPECT_EQ(parse_csv_word_mode("part of word"), expand_mode::on_match);
  EXPECT_EQ(parse_csv_word_mode("1"), expand_mode::at_word_break);
  EXPECT_EQ(parse_csv_word_mode("0"), expand_mode::on_match);
  EXPECT_EQ(parse_csv_word_mode("sometimes"), expand_mode::on_match);
}

TEST(CsvDetection, TextExpanderRows) {
  using row = std::vector<std::string>;
  // A date macro in the expansion is enough even with a case word in the third column. Without a
  // macro, a third column decides if it is neither empty nor a case word.
  EXPECT_TRUE(looks_like_text_expander_row(row{"a", "today %Y", "match"}));
  EXPECT_TRUE(looks_like_text_expander_row(row{"a", "x", "My label"}));
  EXPECT_FALSE(looks_like_text_expander_row(row{"a", "x", "match"}));
  // The case words keep the own layout whatever their case.
  EXPECT_FALSE(looks_like_text_expander_row(row{"a", "x", "Ignore"}));
  EXPECT_FALSE(looks_like_text_expander_row(row{"a", "x", ""}));
  EXPECT_FALSE(looks_like_text_expander_row(row{"a", "x"}));
}

// The translated macro text, and what it gives at the fixed instant.
TEST(TextExpanderTranslation, MacrosBecomeMarkersThatEvaluate) {
  // The fixed time is Wednesday, 4 March 2026, 07:05:09, as the expected values show.
  test::FixedInstant instant;
  struct macro_case {
    std::string macro, markers, evaluated;
  };
  // In the year case, 365.2425 days before 4 March 2026 07:05:09 is 4 March 2025 01:15:57, and two
  // hours more give hour 03. The regex for %1M and %1S drops a leading zero only when another
  // character follows, so 05 becomes 5 while 00 would keep one 0.
  const macro_case cases[] = {
      {"%%", "%", "%"},
      {"%Y %y", "{YYYY} {YY}", "2026 26"},
      {"%B %b", "{NN} {N}", "March Mar"},
      {"%m/%1m", "{MM}/{M}", "03/3"},
      {"%A %a", "{WW} {W}", "Wednesday Wed"},
      {"%d|%e|", "{DD}|{/Replace | ||{D}}|", "04|4|"},
      {"%H %1H", "{h024} {h24}", "07 7"},
      {"%I %1I %p", "{h012} {h12} {A}", "07 7 AM"},
      {"%M %1M", "{m} {/Regex |^0(?=.)||{m}}", "05 5"},
      {"%S %1S", "{s} {/Regex |^0(?=.)||{s}}", "09 9"},
      {"%@+1D%d", "{{dayDelta=+1}}{DD}{{dayDelta=0}}", "05"},
      {"%@-1Y%Y %@+2h%H", "{{yearDelta=-1}}{YYYY} {{hourDelta=+2}}{h024}{{yearDelta=0}}{{hourDelta=0}}",
       "2025 03"},  // a year delta counts 365.2425 days
      {"a {b} c", "a {.b.} c", "a {b} c"},
      {"%+ %- 100%", "%+ %- 100%", "%+ %- 100%"},
      {"%snippet:sig%", "{\"sig\"}", ""},
      {"%fill:Name%", "{{?Name}}", ""},
  };
  for (const auto& c : cases) {
    const std::string markers = translate_text_expander_markers(c.macro);
    EXPECT_EQ(markers, c.markers) << c.macro;
    // An empty expectation means not evaluated; the snippet and fill cases check the markers
    // alone.
    if (!c.evaluated.empty()) {
      EXPECT_EQ(instant.evaluate(markers), c.evaluated) << c.macro;
    }
  }
}

TEST(TextExpanderTranslation, KeysFieldsAndCursor) {
  struct macro_case {
    std::string macro, markers;
  };
  // Characters with a meaning in the markers are dropped from field names and defaults, as in
  // First (given) and Jo<e>, and escaped in choices, so L|XL stays one choice and see: keeps its
  // colon. An optional part becomes a choice between 1 with its text and 0 without.
  const macro_case cases[] = {
      {"a%|b", "a{^}b"},
      {"%clipboard", "{clip}"},
      {"%key:tab%%key:enter%%key:return%%key:esc%", "{tab}{enter}{return}{esc}"},
      {"%key:F5%", "{key:F5}"},
      {"%<%>%^%v", "{left}{right}{up}{down}"},
      {"%filltext:name=First (given):default=Jo<e>%", "{{?First given<Joe>}}"},
      {"%fillarea:name=Notes:default=none:height=4%", "{{?Notes//#4<none>}}"},
      {"%fillpopup:name=Size:default=M:S:L|XL%", "{{?Size(M|S|L\\|XL)<M>}}"},
      {"%fillpart:name=PS:default=yes%see: you%fillpartend%", "{{?PS(1:see\\: you|0:)<1>}}"},
      {"%fillpart:name=PS:default=no%x%fillpartend%", "{{?PS(1:x|0:)<0>}}"},
      // The end macro's "%" closes the arguments, so no part follows: kept as written (it
      // looped for ever).
      {"%fillpart:%fillpartend%", "%fillpart:%fillpartend%"},
      {"%Z", "{Z}"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_text_expander_markers(c.macro), c.markers) << c.macro;
}

class CsvImportFiles : public test::ImportFiles {};

std::vector<std::string> abbreviations(const QuillomatImportSetItems& set) {
  std::vector<std::string> out;
  for (const auto& r : set.rules) out.push_back(r.abbreviation);
  return out;
}
std::vector<std::int32_t> skipped_lines(const QuillomatImportSetItems& set) {
  std::vector<std::int32_t> out;
  for (const auto& s : set.skipped) out.push_back(s.line);
  return out;
}

TEST_F(CsvImportFiles, OwnLayoutRowsModesAndSkips) {
  const auto path = write("My Snippets.csv",
                          "hi,Hello,Ignore,whole,Greeting\n"
                          "bye,Bye\n"
                          "single\n"
                          "\n"
                          "empty,,\n"
                          ",x\n"
                          "hi,again\n"
                          "w,z,match,1,\n");
  // The columns are abbreviation, expansion, case, word mode and description. Only the first two
  // are required, and a shorter row takes match and on_match. Of the two hi rows the first one
  // wins.
  const auto items = read_csv_import_items(path, QuillomatCSVFormat{});
  ASSERT_EQ(items.sets.size(), 1u);
  const auto& set = items.sets[0];
  EXPECT_EQ(set.set_name, "My Snippets");
  EXPECT_EQ(abbreviations(set), (std::vector<std::string>{"hi", "bye", "w"}));
  EXPECT_EQ(set.rules[0].letter_case, case_mode::ignore);
  EXPECT_EQ(set.rules[0].expand, expand_mode::at_word_break);
  EXPECT_EQ(set.rules[0].description, "Greeting");
  EXPECT_EQ(set.rules[1].letter_case, case_mode::match);
  EXPECT_EQ(set.rules[1].expand, expand_mode::on_match);
  EXPECT_EQ(set.rules[2].expand, expand_mode::at_word_break);
  EXPECT_EQ(set.rules[2].description, "");
  EXPECT_EQ(zstd_decompress(set.rules[0].compressed_expansion), "Hello");
  EXPECT_EQ(skipped_lines(set), (std::vector<std::int32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(set.skipped[0].reason, "fewer than 2 columns");
  EXPECT_EQ(set.skipped[2].reason, "no/empty expansion");
  EXPECT_EQ(set.skipped[3].reason, "no/empty abbreviation");
  EXPECT_EQ(set.skipped[4].reason, "duplicate abbreviation");
}

TEST_F(CsvImportFiles, LineEndsDoNotChangeTheRules) {
  const auto lf = read_csv_import_items(write("a.csv", "a,\"x\ny\"\nb,2\n"), {});
  const auto cr = read_csv_import_items(write("b.csv", "a,\"x\ry\"\rb,2\r"), {});
  const auto crlf = read_csv_import_items(write("c.csv", "a,\"x\r\ny\"\r\nb,2\r\n"), {});
  for (const auto* other : {&cr, &crlf}) {
    ASSERT_EQ(other->sets[0].rules.size(), 2u);
    EXPECT_EQ(other->sets[0].rules[0].expansion, "x\ny");
    EXPECT_EQ(other->sets[0].rules[1].expansion, lf.sets[0].rules[1].expansion);
  }
}

TEST_F(CsvImportFiles, TextExpanderExportIsDetectedAndTranslated) {
  // The blank line does not prevent the detection. Braces that are plain text in the export get
  // dots, since they would otherwise be markers in an expansion.
  const auto te = read_csv_import_items(write("te.csv", "d,%Y-%m-%d,Date\n\nsig,Best {regards},Signature\n"), {});
  const auto& set = te.sets[0];
  ASSERT_EQ(set.rules.size(), 2u);
  EXPECT_EQ(set.rules[0].expansion, "{YYYY}-{MM}-{DD}");
  EXPECT_EQ(set.rules[0].description, "Date");
  EXPECT_EQ(set.rules[1].expansion, "Best {.regards.}");
  EXPECT_EQ(set.rules[1].letter_case, case_mode::match);
  EXPECT_EQ(set.rules[1].expand, expand_mode::on_match);
  // Case words in the third column keep the own layout, whatever their case.
  const auto own = read_csv_import_items(write("own.csv", "a,100%,match\nb,x,Ignore\n"), {});
  EXPECT_EQ(own.sets[0].rules[0].expansion, "100%");
  EXPECT_EQ(own.sets[0].rules[1].letter_case, case_mode::ignore);
  // Free labels make an export.
  const auto labels = read_csv_import_items(write("labels.csv", "a,x,Label one\nb,y,Label two\n"), {});
  EXPECT_EQ(labels.sets[0].rules[0].description, "Label one");
}

TEST_F(CsvImportFiles, HeaderRowsNameTheColumns) {
  QuillomatCSVFormat format;
  format.delimiter = ';';
  format.set_header_row(0);
  const auto named = read_csv_import_items(write("h.csv", "expansion;abbreviation;case\nHello %Y;hi;apply\n;x\n"), format);
  ASSERT_EQ(named.sets[0].rules.size(), 1u);
  EXPECT_EQ(named.sets[0].rules[0].abbreviation, "hi");
  EXPECT_EQ(named.sets[0].rules[0].expansion, "Hello %Y");  // never translated
  EXPECT_EQ(named.sets[0].rules[0].letter_case, case_mode::apply);
  EXPECT_EQ(skipped_lines(named.sets[0]), (std::vector<std::int32_t>{3}));
  // Other names: the first two columns.
  const auto other = read_csv_import_items(write("o.csv", "key;text\nk;v\n"), format);
  ASSERT_EQ(other.sets[0].rules.size(), 1u);
  EXPECT_EQ(other.sets[0].rules[0].abbreviation, "k");
  // The count leaves out the header row but takes in blank lines: three lines with a header give
  // 2, and two rows and a blank line without one give 3.
  EXPECT_EQ(count_csv_records(write("o2.csv", "key;text\nk;v\nl;w\n"), format), 2u);
  EXPECT_EQ(count_csv_records(write("o3.csv", "k,v\nl,w\n\n"), {}), 3u);
}

TEST_F(CsvImportFiles, FaultsEndTheImportOrSkipTheRow) {
  // An unterminated quote fails the whole file.
  try {
    read_csv_import_items(write("q.csv", "a,b\nc,\"open\n"), {});
    FAIL() << "no error";
  } catch (const QuillomatImportError& e) {
    EXPECT_EQ(std::string(e.what()), "unterminated quoted field starting on line 2");
  }
  // A file with UTF-8 text and one bad byte: only that row goes.
  const auto mixed = read_csv_import_items(write("m.csv", "a,caf\xC3\xA9\nb,bad\xE9\n"), {});
  ASSERT_EQ(mixed.sets[0].rules.size(), 1u);
  EXPECT_EQ(mixed.sets[0].rules[0].expansion, "caf\xC3\xA9");
  EXPECT_EQ(mixed.sets[0].skipped[0].reason, "invalid UTF-8");
  EXPECT_EQ(mixed.sets[0].skipped[0].line, 2);
  // Latin-1 without any UTF-8 sequence is read as Latin-1.
  const auto latin = read_csv_import_items(write("l.csv", "a,caf\xE9\n"), {});
  EXPECT_EQ(latin.sets[0].rules[0].expansion, "caf\xC3\xA9");
  // UTF-16 with a byte-order mark is decoded; a lone surrogate fails.
  const auto utf16 = read_csv_import_items(write("u.csv", std::string("\xFF\xFE" "a\0,\0b\0\n\0", 10)), {});
  EXPECT_EQ(utf16.sets[0].rules[0].expansion, "b");
  EXPECT_THROW(read_csv_import_items(write("s.csv", std::string("\xFF\xFE" "a\0,\0\x00\xD8\n\0", 10)), {}),
               QuillomatImportError);
  // Files above the limit are refused before they are read.
  const auto big = folder() / "big.csv";
  { std::ofstream out(big); }
  // Growing an empty file to one byte over the limit avoids writing that much data.
  std::filesystem::resize_file(big, max_import_file_size + 1);
  try {
    read_csv_import_items(big, {});
    FAIL() << "no error";
  } catch (const QuillomatImportError& e) {
    EXPECT_EQ(std::string(e.what()), "file too large");
  }
  // Expansions that compress above 1 MiB are skipped with the shared reason.
  std::string noise(2'000'000, '\0');
  // The fixed start value makes the noise the same on every run, and unsigned overflow simply
  // wraps. Random letters hold about 4.7 bits each, so two million need roughly 1.17 million
  // bytes, above the limit of 1048576; repeated text would shrink far below it.
  std::uint32_t state = 1;
  for (char& c : noise) {
    state = state * 1'103'515'245u + 12'345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  const auto large = read_csv_import_items(write("n.csv", "n," + noise + "\nk,v\n"), {});
  ASSERT_EQ(large.sets[0].rules.size(), 1u);
  EXPECT_TRUE(large.sets[0].skipped[0].reason.starts_with("expansion too large to store ("));
  EXPECT_TRUE(large.sets[0].skipped[0].reason.ends_with(" bytes compressed, limit 1048576); likely an embedded image"));
}

}  // namespace
}  // namespace quillomat::internal
