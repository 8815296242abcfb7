/*
 * Evaluates the markers that the host carries out itself, along with variables and nested
 * abbreviations, and compares the text with the byte ranges recorded for the host. Host markers
 * stay in the output as text with a range; variables are replaced by their values, and
 * abbreviations by the evaluated template of another rule. For abbreviations a fixture registers a
 * small rule service, and the nodes call its find function before its expand function. Both
 * functions reach the rules through one file-level pointer, which the fixture sets before a test
 * and clears after it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "LangNodesEvaluation.h"
#include "lang/QuillomatLangNestedRules.h"
#include "support/LogCapture.h"

namespace quillomat::internal {
namespace {

using test::evaluate_template;
using test::make_test_context;
using ranges = std::vector<lang_output_range>;

// Ranges are half-open and count UTF-8 bytes: the two-byte letter before {key:ctrl+a} moves its
// start to 2, and its 12 bytes end at 14. {/Shell} has no argument but is written back with a
// space after the name, so its range is 9 bytes long and not 8.
TEST(LangHostNodes, MarkersStayForTheHostWithTheirRanges) {
  const struct {
    std::string text, output;
    ranges positions;
  } cases[] = {
      {"{^}", "{^}", {{0, 3}}},
      {"ab{^}", "ab{^}", {{2, 5}}},
      {"{paste}{tab}", "{paste}{tab}", {{0, 7}, {7, 12}}},
      {"\u00E4{key:ctrl+a}", "\u00E4{key:ctrl+a}", {{2, 14}}},
      {"{delay:500}x", "{delay:500}x", {{0, 11}}},
      {"{/Python print(1)}", "{/Python print(1)}", {{0, 18}}},
      {"{/Shell}", "{/Shell }", {{0, 9}}},
      {"{img/a.png}", "{img/a.png}", {{0, 11}}},
      {"{clip}", "{clip}", {{0, 6}}},
      // The assignment produces nothing, so the cursor is recorded where it stood.
      {"a{{x=1}}{^}", "a{^}", {{1, 4}}},
      // A marker assigned to a variable is not in the output, so it has no range there.
      {"{{x={tab}}}{^}", "{^}", {{0, 3}}},
  };
  for (const auto& c : cases) {
    const auto result = evaluate_template(c.text);
    EXPECT_EQ(result.text, c.output) << c.text;
    EXPECT_EQ(result.positions, c.positions) << c.text;
  }
}

// Beside a field still waiting for its value every node gives its unevaluated text; host
// markers are recorded, nested abbreviations and variables are not.
TEST(LangHostNodes, FirstPassGivesTheUnevaluatedTexts) {
  auto context = make_test_context(true);
  // The clipboard and x both have values, so only the waiting field can be the reason that their
  // markers stay as written.
  context.updated_variables[{"clipboard", "general"}] = "copied";
  upsert_variable_value(context, "x", "set");
  const auto result =
      evaluate_template("{^}{{?A}}{clip}{\"sig\"}{{x}}{paste}{/Python a b}{{y={tab}}}", context);
  EXPECT_EQ(result.text, "{^}{{?A}}{clip}{\"sig\"}{{x}}{paste}{/Python a b}{{y={tab}}}");
  // The gap between 15 and 27 is the nested abbreviation (7 bytes) and {{x}} (5 bytes), neither of
  // which gets a range. The last range covers just {tab}, because "{{y=" takes up 47 to 51.
  EXPECT_EQ(result.positions,
            (ranges{{0, 3}, {3, 9}, {9, 15}, {27, 34}, {34, 47}, {51, 56}}));
  EXPECT_EQ(result.interactive, 1);
  EXPECT_FALSE(context.updated_variables.contains({"expansion", "y"}));
}

TEST(LangHostNodes, ClipboardGivesTheHostsValueOutsidePreview) {
  auto context = make_test_context();
  context.updated_variables[{"clipboard", "general"}] = "copied";
  auto result = evaluate_template("[{clip}]{^}", context);
  // "[copied]" is 8 bytes long, which is where the cursor marker begins.
  EXPECT_EQ(result.text, "[copied]{^}");
  EXPECT_EQ(result.positions, (ranges{{8, 11}}));

  // A value only among the initial variables is none; in a preview the marker stays.
  auto initial_only = make_test_context();
  initial_only.initial_variables[{"clipboard", "general"}] = "old";
  EXPECT_EQ(evaluate_template("{clip}", initial_only).text, "{clip}");
  // The context still holds the copied value from above, so the marker stays because of the
  // preview flag and not for lack of a value.
  context.preview = true;
  result = evaluate_template("{clip}", context);
  EXPECT_EQ(result.text, "{clip}");
  EXPECT_EQ(result.positions, (ranges{{0, 6}}));

  // Asked directly, a node named "find" without a value gives the marker.
  auto direct = make_test_context();
  // The marker text is the same for this name; "find" does not appear in it.
  QuillomatClipboard find("find");
  EXPECT_EQ(find.evaluate(direct).text, "{clip}");
  EXPECT_EQ(direct.unevaluated_positions, (lang_output_ranges{{0, 6}}));
}

TEST(LangHostNodes, VariablesAreAssignedAndRead) {
  auto context = make_test_context();
  // The inner assignment gives no text of its own, so x receives "a" and "c" joined while y is set
  // on the way.
  auto result = evaluate_template("{{x=a{{y=b}}c}}[{{x}}|{{y}}|{{nope}}]", context);
  EXPECT_EQ(result.text, "[ac|b|]");
  EXPECT_EQ(context.updated_variables.at({"expansion", "x"}), "ac");

  // Predefined names stay in their own scope, so the date markers see them.
  result = evaluate_template("{{dayDelta=1}}{{dayDelta}}", context);
  EXPECT_EQ(result.text, "1");
  EXPECT_EQ(context.updated_variables.at({"predefined", "dayDelta"}), "1");
  EXPECT_FALSE(context.updated_variables.contains({"expansion", "dayDelta"}));

  // An unknown variable gives nothing and moves nothing.
  auto direct = make_test_context();
  EXPECT_EQ(QuillomatVariableEvaluation("nope").evaluate(direct).text, "");
  EXPECT_EQ(direct.output_position, 0u);
}

TEST(LangHostNodes, AssignmentWaitingForAFieldStaysAMarkerAndStoresNothing) {
  auto context = make_test_context(true);
  const auto result = evaluate_template("ab{{x={{?Name}}}}", context);
  EXPECT_EQ(result.text, "ab{{x={{?Name}}}}");
  // Only the field has a range. It begins after "ab" and "{{x=", 2 + 4 = 6, and the assignment
  // around it is plain text to the host.
  EXPECT_EQ(result.positions, (ranges{{6, 15}}));
  EXPECT_EQ(result.interactive, 1);
  EXPECT_FALSE(context.updated_variables.contains({"expansion", "x"}));
}

// ---- nested abbreviations ----

// Rules by abbreviation; expanding one evaluates its template with the same context, as the
// core does.
struct test_rules {
  // The transparent comparison std::less<> lets the functions below look up a string_view without
  // building a string.
  std::map<std::string, std::pair<interned_uuid, std::string>, std::less<>> rules;
  std::vector<std::string> expanded;  // abbreviations, in call order
  // The greatest length of nested_rule_uuids seen at an expansion. The rule being expanded is
  // already in that list, so a first-level expansion counts as 1.
  std::size_t deepest = 0;
  std::string application;
};

// The service consists of plain function pointers, which cannot carry state, so the functions find
// the running test's rules here. They do not check for null and may run only between SetUp and
// TearDown.
test_rules* current_rules = nullptr;

// A default-constructed uuid means that no rule matches. The node then keeps its marker and does
// not go on to test_expand.
interned_uuid test_find(std::string_view typed, std::string_view application) {
  current_rules->application = std::string(application);
  const auto it = current_rules->rules.find(typed);
  return it == current_rules->rules.end() ? interned_uuid{} : it->second.first;
}

QuillomatLangEvaluationResult test_expand(std::string_view abbreviation,
                                          QuillomatLangEvaluationContext& context) {
  // The call is recorded before any lookup, so expanded also counts calls that end in the fallback
  // below.
  current_rules->expanded.emplace_back(abbreviation);
  current_rules->deepest = std::max(current_rules->deepest, context.nested_rule_uuids.size());
  const auto it = current_rules->rules.find(abbreviation);
  // The node must have put the nested rule's uuid into the context before this call. If it has
  // not, the bare abbreviation comes back and the expected texts no longer match.
  if (it == current_rules->rules.end() || it->second.first != context.rule_uuid)
    return {context.uuid, std::string(abbreviation)};
  const auto root = parse_lang_text(it->second.second);
  // The choice is made per nested template, so one that holds a waiting field is left as markers
  // as a whole. root owns the tree and lives until the result has been built.
  return root->can_evaluate(context) ? root->evaluate(context) : root->to_unevaluated_text(context);
}

// Registered by address, so it needs static storage that outlasts each fixture.
constexpr lang_nested_rule_service test_service{&test_find, &test_expand};

class NestedAbbreviations : public ::testing::Test {
 protected:
  void SetUp() override {
    current_rules = &rules_;
    set_lang_nested_rule_service(&test_service);
  }
  void TearDown() override {
    // The service is removed before the pointer is cleared, so no registered function can meet a
    // null current_rules.
    set_lang_nested_rule_service(nullptr);
    current_rules = nullptr;
  }
  void add(const std::string& abbreviation, std::string text) {
    // A new uuid is drawn on each call, so adding an abbreviation again replaces both its template
    // and its identity.
    rules_.rules[abbreviation] = {random_uuid(), std::move(text)};
  }
  const interned_uuid& uuid_of(const std::string& abbreviation) {
    return rules_.rules.at(abbreviation).first;
  }
  // The rule's template as the core evaluates it for typed text.
  test::evaluated_template expand_typed(const std::string& abbreviation,
                                        QuillomatLangEvaluationContext& context) {
    // The typed rule is identified by rule_uuid alone and is not entered in nested_rule_uuids. Its
    // template is evaluated here directly, so it does not appear in rules_.expanded either.
    context.rule_uuid = uuid_of(abbreviation);
    return evaluate_template(rules_.rules.at(abbreviation).second, context);
  }

  test_rules rules_;
};

TEST(LangNestedDefault, WithoutAServiceTheMarkerStays) {
  test::LogCapture log;
  const auto result = evaluate_template("a{\"sig\"}b");
  EXPECT_EQ(result.text, "a{\"sig\"}b");
  EXPECT_TRUE(result.positions.empty());
  EXPECT_TRUE(log.contains("abbreviation 'sig' not found, using default"));
}

TEST_F(NestedAbbreviations, ExpandsWithTheSameContextAndRecordsItsMarkersInPlace) {
  add("sig", "Best{tab}{{greeting=hi}}");
  auto context = make_test_context();
  const interned_uuid outer = random_uuid();
  context.rule_uuid = outer;
  const auto result = evaluate_template("Hi \u00E4 {\"sig\"}!{^}", context);
  EXPECT_EQ(result.text, "Hi \u00E4 Best{tab}!{^}");
  EXPECT_EQ(result.positions, (ranges{{10, 15}, {16, 19}}));
  EXPECT_EQ(context.updated_variables.at({"expansion", "greeting"}), "hi");
  // The expansion switched the context to the nested rule, and both the uuid and the chain must be
  // back as they were for the text that follows.
  EXPECT_EQ(context.rule_uuid, outer);
  EXPECT_TRUE(context.nested_rule_uuids.empty());
  EXPECT_EQ(rules_.application, "test.app");

  // The unevaluated text is the marker, not recorded.
  auto direct = make_test_context();
  EXPECT_EQ(QuillomatNestedAbbreviation("sig").to_unevaluated_text(direct).text, "{\"sig\"}");
  EXPECT_TRUE(direct.unevaluated_positions.empty());
  EXPECT_EQ(direct.output_position, 7u);
}

TEST_F(NestedAbbreviations, UnknownAbbreviationGivesItsMarker) {
  add("sig", "x");
  test::LogCapture log;
  EXPECT_EQ(evaluate_template("{\"other\"}").text, "{\"other\"}");
  EXPECT_TRUE(log.contains("abbreviation 'other' not found, using default"));
  EXPECT_TRUE(rules_.expanded.empty());
}

TEST_F(NestedAbbreviations, ARuleNestedInItselfExpandsOnceMore) {
  add("a", "x{\"a\"}y");
  auto context = make_test_context();
  test::LogCapture log;
  // The typed rule is not on the nested chain, so the inner "a" expands once. Inside that
  // expansion it is on the chain, and its marker stays: x, then x{"a"}y, then y.
  EXPECT_EQ(expand_typed("a", context).text, "xx{\"a\"}yy");
  EXPECT_TRUE(log.contains("already evaluated abbreviation 'a', using default"));
  EXPECT_EQ(rules_.expanded.size(), 1u);
}

TEST_F(NestedAbbreviations, RulesNestingEachOtherStopAtTheActiveChain) {
  add("a", "A({\"b\"})");
  add("b", "B({\"a\"})");
  auto context = make_test_context();
  // Starting from a, the chain grows to b and then to b, a. The next b is already active, so its
  // marker is left inside the innermost A().
  EXPECT_EQ(expand_typed("a", context).text, "A(B(A({\"b\"})))");
  EXPECT_EQ(rules_.expanded, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(context.rule_uuid, uuid_of("a"));
}

// Each rule names the next twice: without a bound on all nested expansions of an evaluation
// the thirtieth rule would be expanded 2^29 times.
TEST_F(NestedAbbreviations, ADoublingChainOfThirtyIsBounded) {
  // In a format string doubled braces stand for single ones, so for i = 1 the template reads
  // {"r2"}{"r2"}.
  for (int i = 1; i < 30; ++i)
    add(fmt::format("r{}", i), fmt::format("{{\"r{0}\"}}{{\"r{0}\"}}", i + 1));
  add("r30", "leaf");
  auto context = make_test_context();
  test::LogCapture log(spdlog::level::warn);
  const auto result = expand_typed("r1", context);
  // The assertions give upper limits only, so the two constants can change without a new expected
  // text here.
  EXPECT_LE(rules_.expanded.size(), max_nested_expansions);
  EXPECT_LE(rules_.deepest, max_nested_rule_depth);
  EXPECT_TRUE(log.contains("too many nested abbreviations"));
  EXPECT_TRUE(context.nested_rule_uuids.empty());
  EXPECT_EQ(context.rule_uuid, uuid_of("r1"));
  EXPECT_LT(result.text.size(), std::size_t{1} << 20);

  // The next evaluation of the context starts with a fresh allowance.
  rules_.expanded.clear();
  EXPECT_EQ(evaluate_template("{\"r30\"}", context).text, "leaf");
  EXPECT_EQ(rules_.expanded.size(), 1u);
}

TEST_F(NestedAbbreviations, AChainWithinTheBoundsExpandsFully) {
  for (int i = 1; i < 10; ++i) add(fmt::format("c{}", i), fmt::format("{}{{\"c{}\"}}", i, i + 1));
  add("c10", "end");
  auto context = make_test_context();
  EXPECT_EQ(expand_typed("c1", context).text, "123456789end");
  // c1 is typed, so c2 to c10 are the nested rules, 9 in all, and the chain holds 9 entries when
  // c10 is expanded.
  EXPECT_EQ(rules_.deepest, 9u);
}

}  // namespace
}  // namespace quillomat::internal
