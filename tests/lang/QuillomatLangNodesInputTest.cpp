/*
 * Runs form fields such as {{?Name}} through the two passes of a template. On the first pass a
 * field stays as a marker, is counted and has its range recorded, and its label is registered
 * among the initial placeholders so that the host can ask for it. On the second pass the host's
 * entries are found among the updated placeholders and take the place of the markers, or go into a
 * variable if the field names one. Headings, descriptions and separators belong to the form and
 * give no text on the second pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LangNodesEvaluation.h"

namespace quillomat::internal {
namespace {

using test::evaluate_template;
using test::make_test_context;
using ranges = std::vector<lang_output_range>;

// The host fills the form: the entries become updated placeholders, and the caller clears the
// first-pass flag.
QuillomatLangEvaluationContext second_pass(
    std::initializer_list<std::pair<std::string, std::string>> entries) {
  auto context = make_test_context(false);
  for (const auto& [label, value] : entries) context.updated_variables[{"placeholders", label}] = value;
  return context;
}

// Normalising can change what is written: a line count of 1 is dropped, and three dots become a
// single ellipsis character. That character also takes 3 bytes in UTF-8, so the range still ends
// at 9 + 3 + 3 = 15. Escaped separators keep their backslashes. Headings, descriptions and
// separators count as interactive but register no label, and {{v=?Name}} registers Name and not v.
TEST(LangInputFields, FirstPassLeavesNormalisedMarkersCountedAndRegistered) {
  const struct {
    std::string text, output;
    ranges positions;
    std::vector<std::string> labels;
  } cases[] = {
      {"{{?Name}}", "{{?Name}}", {{0, 9}}, {"Name"}},
      {"Dear {{?Name}},", "Dear {{?Name}},", {{5, 14}}, {"Name"}},
      {"{{?Notes//#3}}", "{{?Notes//#3}}", {{0, 14}}, {"Notes"}},
      {"{{?Notes//#1}}", "{{?Notes}}", {{0, 10}}, {"Notes"}},
      {"{{v=?Name}}", "{{v=?Name}}", {{0, 11}}, {"Name"}},
      {"{{?Name<Ann>}}", "{{?Name<Ann>}}", {{0, 14}}, {"Name"}},
      {"{{?Agree(1:yes|0:no)}}", "{{?Agree(1:yes|0:no)}}", {{0, 22}}, {"Agree"}},
      {"{{?C(a|b:x)}}", "{{?C(a|b:x)}}", {{0, 13}}, {"C"}},
      {"{{?C(a|b|...)}}", "{{?C(a|b|\u2026)}}", {{0, 15}}, {"C"}},
      {"{{?C(a\\|b|c\\:d:x\\|y)}}", "{{?C(a\\|b|c\\:d:x\\|y)}}", {{0, 22}}, {"C"}},
      {"{{?*Head*}}{{?_Help_}}{{?--}}", "{{?*Head*}}{{?_Help_}}{{?--}}", {{0, 11}, {11, 22}, {22, 29}}, {}},
      {"{{?A}} and {{?B}}", "{{?A}} and {{?B}}", {{0, 6}, {11, 17}}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    auto context = make_test_context(true);
    const auto result = evaluate_template(c.text, context);
    EXPECT_EQ(result.text, c.output) << c.text;
    EXPECT_EQ(result.positions, c.positions) << c.text;
    EXPECT_EQ(result.interactive, static_cast<std::int32_t>(c.positions.size())) << c.text;
    std::vector<std::string> labels;
    for (const auto& [key, value] : context.initial_variables) {
      // Other scopes may hold entries too; only the placeholders belong to the form.
      if (key.first != "placeholders") continue;
      labels.push_back(key.second);
      EXPECT_EQ(value, "") << c.text;
    }
    // Sorting makes the comparison independent of the order in which the map is walked.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, c.labels) << c.text;
  }
}

// Registering a label adds an entry only if there is none yet. Overwriting it would lose the value
// that the form can offer again.
TEST(LangInputFields, ARegisteredLabelKeepsItsRememberedValue) {
  auto context = make_test_context(true);
  context.initial_variables[{"placeholders", "Name"}] = "remembered";
  evaluate_template("{{?Name}}", context);
  EXPECT_EQ(context.initial_variables.at({"placeholders", "Name"}), "remembered");
}

// In the field with the options 1 and 0 the entry "1" gives yes, while "0" and even "true" give
// no. In a choice list the entry is matched with the part before the colon, so b gives x, and an
// entry that is not listed, such as c, passes through unchanged. A variable receives the resulting
// text, yes, and not the raw entry 1.
TEST(LangInputFields, SecondPassTakesTheEntries) {
  const struct {
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string output;
  } cases[] = {
      {"Dear {{?Name}},", {{"Name", "Ann"}}, "Dear Ann,"},
      {"[{{?Name}}]", {{"Name", ""}}, "[]"},
      {"{{?Agree(1:yes|0:no)}}", {{"Agree", "1"}}, "yes"},
      {"{{?Agree(1:yes|0:no)}}", {{"Agree", "0"}}, "no"},
      {"{{?Agree(1:yes|0:no)}}", {{"Agree", "true"}}, "no"},
      {"{{?C(a|b:x)}}", {{"C", "a"}}, "a"},
      {"{{?C(a|b:x)}}", {{"C", "b"}}, "x"},
      {"{{?C(a|b:x)}}", {{"C", "c"}}, "c"},
      {"{{?*Head*}}{{?_Help_}}{{?--}}{{?A}}", {{"A", "v"}}, "v"},
      {"{{v=?Name}}[{{v}}]", {{"Name", "Ann"}}, "[Ann]"},
      {"{{v=?Agree(1:yes|0:no)}}[{{v}}]", {{"Agree", "1"}}, "[yes]"},
      {"{{v=?C(a|b:x)}}[{{v}}]", {{"C", "b"}}, "[x]"},
  };
  for (const auto& c : cases) {
    auto context = make_test_context(false);
    for (const auto& [label, value] : c.entries) context.updated_variables[{"placeholders", label}] = value;
    const auto result = evaluate_template(c.text, context);
    EXPECT_EQ(result.text, c.output) << c.text;
    EXPECT_TRUE(result.positions.empty()) << c.text;
    EXPECT_EQ(result.interactive, 0) << c.text;
  }
}

TEST(LangInputFields, AFieldWithAVariableStoresItsEntryAndGivesNothing) {
  auto context = second_pass({{"Name", "Ann"}});
  const auto result = evaluate_template("{{v=?Name}}{^}", context);
  EXPECT_EQ(result.text, "{^}");
  EXPECT_EQ(result.positions, (ranges{{0, 3}}));
  EXPECT_EQ(context.updated_variables.at({"expansion", "v"}), "Ann");
}

TEST(LangInputFields, AFieldStillWithoutAValueStaysAMarker) {
  auto context = second_pass({{"A", "1"}});
  const auto result = evaluate_template("{{?*Head*}}{{?A}}-{{?B}}", context);
  // The root cannot be evaluated: every part is left, the answered field too.
  EXPECT_EQ(result.text, "{{?*Head*}}{{?A}}-{{?B}}");
  // The heading and both fields count, including A, which already has its entry.
  EXPECT_EQ(result.interactive, 3);

  // In a preview what can be evaluated is, and the decoration is gone.
  context.preview = true;
  const auto preview = evaluate_template("{{?*Head*}}{{?A}}-{{?B}}", context);
  EXPECT_EQ(preview.text, "1-{{?B}}");
  EXPECT_EQ(preview.positions, (ranges{{2, 8}}));
  EXPECT_EQ(preview.interactive, 1);
}

TEST(LangInputFields, DecorationOnTheSecondPassMovesNothing) {
  auto context = second_pass({});
  // Elements of an initializer list are const and a unique_ptr cannot be copied, so the loop has
  // to bind by reference.
  for (const lang_node_ptr& node :
       {lang_node_ptr(std::make_unique<QuillomatInputFieldHeading>("H")),
        lang_node_ptr(std::make_unique<QuillomatInputFieldDescription>("D")),
        lang_node_ptr(std::make_unique<QuillomatInputFieldSeparator>())}) {
    EXPECT_EQ(node->evaluate(context).text, "");
    EXPECT_EQ(context.output_position, 0u);
  }
}

// The default is evaluated inside the marker, at its place in the output.
TEST(LangInputFields, DefaultIsEvaluatedInsideTheMarker) {
  auto context = make_test_context(true);
  upsert_variable_value(context, "who", "Bob");
  const auto result = evaluate_template("x{{?Name<{{who}}{tab}>}}", context);
  EXPECT_EQ(result.text, "x{{?Name<Bob{tab}>}}");
  // Ranges are recorded when a marker is finished, so the inner one comes first and lies within
  // the outer one. The default starts at 1 + 8 = 9, "Bob" ends at 12 and the tab marker at 17.
  // Readers of this list cannot rely on sorted or separate ranges.
  EXPECT_EQ(result.positions, (ranges{{12, 17}, {1, 20}}));
  // The tab marker has a range but asks for no entry, so only the field is counted.
  EXPECT_EQ(result.interactive, 1);
}

}  // namespace
}  // namespace quillomat::internal
