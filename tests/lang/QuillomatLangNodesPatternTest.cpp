/*
 * Evaluates the text functions that choose, count, search and replace, and compares each marker
 * with its output. Most tests use tables that pass through one helper, which also holds the
 * context's output position to the length of the result. The rows fix how an argument is split by
 * its separator, when nested markers are evaluated and what comes back if nothing matches. Later
 * tests cover log warnings, limits on costly patterns and the ranges recorded for the host.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodes.h"
#include "lang/QuillomatLangParser.h"
#include "support/LogCapture.h"

namespace quillomat::internal {
namespace {

QuillomatLangEvaluationContext new_context() {
  return make_evaluation_context(variable_map{}, interned_uuid{}, interned_uuid{}, "app");
}

// Besides returning the text, it requires the result to carry the context's uuid and the position
// to have moved by exactly that many bytes. A function that leaves the position at the length of a
// pattern or an unchosen piece fails here even when its text is right.
std::string evaluate(const std::string& marker) {
  auto context = new_context();
  const auto node = parse_lang_text(marker);
  const auto result = node->evaluate(context);
  EXPECT_EQ(result.uuid, context.uuid) << marker;
  EXPECT_EQ(context.output_position, result.text.size()) << marker;
  return result.text;
}

struct example {
  std::string marker;
  std::string output;
};

void expect_outputs(std::initializer_list<example> examples) {
  for (const auto& e : examples) EXPECT_EQ(evaluate(e.marker), e.output) << e.marker;
}

// Matches are numbered from 1, and the number must consist of digits directly before the
// separator: 02 works, while +2, "2 " and a number too large give nothing. The character class
// [a-z] does not cover the first letter of the third-last Index subject, so that match starts at
// "ber", whereas \w covers such letters. An escaped bar matches itself, twice in "a|b a|b";
// unescaped it means a or b, which matches four times.
TEST(LangPatternNodes, IndexListCount) {
  expect_outputs({
      {"{/Index 2|[a-z]+|one two three|}", "two"},
      {"{/Index |2|[a-z]+|one two three|}", "two"},
      {"{/Index 0|[a-z]+|one two|}", ""},
      {"{/Index 3|[a-z]+|one two|}", ""},
      {"{/Index 02|[a-z]+|one two|}", "two"},
      {"{/Index +2|[a-z]+|one two|}", ""},
      {"{/Index 2 |[a-z]+|one two|}", ""},
      {"{/Index 99999999999999999999|[a-z]+|one two|}", ""},
      {"{/Index 2||one two|}", ""},
      {"{/Index 1|[a-z]+|x|y}", ""},
      {"{/Index   1,[a-z]+,über straße,}", "ber"},
      {"{/Index 2,\\w+,über straße,}", "straße"},
      {"{/List [a-z]+|, |one two three|}", "one, two, three"},
      {"{/List [0-9]+|-|abc|}", ""},
      {"{/List (\\d)|{/Count |a|aa|}|1 2 3|}", "12223"},
      {"{/Count |a|banana|}", "3"},
      {"{/Count |a|banana}", "3"},
      {"{/Count ||abc|}", "0"},
      {"{/Count }", "0"},
      {"{/Count |x|}", "0"},
      {"{/Count |a|}", "0"},
      {"{/Count #a\\|b#a|b a|b#}", "2"},
      {"{/Count #a|b#a|b a|b#}", "4"},
      {"{/Count |{/Index 1|[a-z]|n|}|banana|}", "2"},
      {"a{/Count |a|banana|}b", "a3b"},
  });
}

TEST(LangPatternNodes, AnyPicksOneMatch) {
  std::set<std::string> seen;
  // If the three matches are equally likely, 200 draws miss one of them with a probability of
  // about 3 * (2/3)^200, below 10^-34, so the test does not fail by chance.
  for (int i = 0; i < 200; ++i) seen.insert(evaluate("{/Any [a-z]+|one two three|}"));
  EXPECT_EQ(seen, (std::set<std::string>{"one", "two", "three"}));
  expect_outputs({
      {"{/Any [0-9]|abc|}", ""},
      {"{/Any x|abc}", ""},  // the separator is c: pattern "x|ab", text "c"
      {"{/Any ab|abc}", ""},
      {"{/Any |[0-9]+|a1b|}", "1"},
  });
}

// A selector that reads as a number picks a choice counted from 1, and other text is a pattern
// tried on the choices: only blue fits e$. Empty choices are not counted, so green is the second
// in red||green. The number must be whole, hence 2.0 picks b but 2.5 nothing. 18446744073709551617
// is 2^64 + 1 and would become 1 if it wrapped around in 64 bits, wrongly picking a; the negative
// row would wrap to 1 as well.
TEST(LangPatternNodes, Choose) {
  expect_outputs({
      {"{/Choose 2|red|green|blue|}", "green"},
      {"{/Choose 4|red|green|blue|}", ""},
      {"{/Choose 0|red|green|}", ""},
      {"{/Choose -1|red|green|}", ""},
      {"{/Choose ^g|red|green|blue|}", "green"},
      {"{/Choose e$|red|green|blue|}", "blue"},
      {"{/Choose x|red|green|}", ""},
      {"{/Choose 2|red||green|}", "green"},
      {"{/Choose 2|red|green}", ""},
      {"{/Choose 1|}", ""},
      {"{/Choose |a|b|}", ""},
      {"{/Choose 02|a|b|}", "b"},
      {"{/Choose {/Count |a|aa|}|a|b|c|}", "b"},
      {"{/Choose 1|{/Choose 2|x|y|}|b|}", "y"},
      // Numbers that name no choice follow the no-match path instead of raising.
      {"{/Choose 2.5|a|b|c|}", ""},
      {"{/Choose 2.0|a|b|c|}", "b"},
      {"{/Choose 1e3|a|b|}", ""},
      {"{/Choose 1e0|a|b|}", "a"},
      {"{/Choose inf|a|b|}", ""},
      {"{/Choose nan|a|b|}", ""},
      {"{/Choose 18446744073709551617|a|b|}", ""},
      {"{/Choose -18446744073709551615|a|b|}", ""},
  });
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(evaluate("{/Choose *|red|green|blue|}"));
  EXPECT_EQ(seen, (std::set<std::string>{"red", "green", "blue"}));
  EXPECT_EQ(evaluate("{/Choose *||}"), "");
}

TEST(LangPatternNodes, Case) {
  // The compared value comes from a nested marker, so it exists only after evaluation, not in the
  // text as parsed.
  const auto with = [](const std::string& value) {
    return "{/Case |{/Choose 1|" + value + "|}|a|Apple|b|Banana|Other|}";
  };
  // The first matching key wins. A single piece left after the pairs is the fallback, which is
  // also what comes back when the matching key is paired with an empty value. The value at the
  // front and the chosen result are evaluated: {/Count |a|aa|} becomes 2 and finds the key 2, but
  // not a key spelled like the marker itself.
  expect_outputs({
      {with("a"), "Apple"},
      {with("b"), "Banana"},
      {with("c"), "Other"},
      {"{/Case |{/Choose 1|c|}|a|Apple|b|Banana|}", ""},
      {"{/Case |a|a||b|B|Other|}", "Other"},
      {"{/Case |a|a|first|a|second|}", "first"},
      {"{/Case |a|b|B|Other}", "Other"},
      {"{/Case |a}", ""},
      {"{/Case ||a|A|}", ""},
      {"{/Case }", ""},
      // Keys are compared as written, not evaluated.
      {"{/Case |{/Count |a|aa|}|{/Count |a|aa|}|hit|miss|}", "miss"},
      {"{/Case |{/Count |a|aa|}|2|two|miss|}", "two"},
      {"{/Case |x|x|{/Count |a|aaa|}|}", "3"},
  });
}

// Pairs of key and replacement come first, then a doubled separator, then the text. In |x|y||a||b
// the first doubled separator stands where a key would begin and ends the pairs, so a||b remains
// whole; in |a||b|x||ab the first one is merely an empty replacement. Pairs work in order on the
// previous result: ab becomes b, which the second pair turns into c. Extract gives the whole text
// if the start is not found, and the rest of it if the end is not found.
TEST(LangSubstitutionNodes, ReplaceRegexExtract) {
  expect_outputs({
      {"{/Replace |a|A|b|B||abc}", "ABc"},
      {"{/Replace |a||banana}", "bnn"},
      {"{/Replace |a|b|abc}", ""},
      {"{/Replace |ab|b|b|c||ab}", "c"},
      {"{/Replace |x|y||a||b}", "a||b"},
      {"{/Replace |a|b|||text|}", "text"},
      {"{/Replace |a|b||text|}", "text"},
      {"{/Replace ||x}", "x"},
      {"{/Replace |a|{/Count |a|aa|}||banana}", "b2n2n2"},
      {"{/Regex |[0-9]+|#||a1b22}", "a#b#"},
      {"{/Regex |(\\w+)-(\\w+)|$2 $1||left-right}", "right left"},
      {"{/Regex |[0-9]||a1b2}", "ab"},
      {"{/Regex |a||b|x||ab}", "x"},
      {"{/Regex |x|\\$||axb}", "a$b"},
      {"{/Regex |ü|ue||über}", "ueber"},
      {"{/Regex |a|b|abc}", ""},
      {"{/Extract |<b>|</b>||a <b>bold</b> text}", "bold"},
      {"{/Extract |:||key: value}", " value"},
      {"{/Extract |#||key: value}", "key: value"},
      {"{/Extract |(|]||f(x) = 1}", "x) = 1"},
      {"{/Extract |a|x|b||a1b2}", "1"},
      {"{/Extract |||text}", "text"},
      {"{/Extract |a|b||}", ""},
      {"{/Extract |a|b|c}", ""},
      {"{/Extract |A||banana}", "banana"},
  });
}

TEST(LangPatternNodes, FailuresLogAndGiveTheEmptyResult) {
  // The function still returns its result for no match, "0" for a count and nothing for the
  // others. $9 fails only when the replacement runs, because the pattern a compiles but has no
  // such group.
  const struct {
    std::string marker;
    std::string output;
    std::string warning;
  } cases[] = {
      {"{/Count |[|abc|}", "0", "pattern compilation failed: U_REGEX_"},
      {"{/List [|,|abc|}", "", "pattern compilation failed: U_REGEX_"},
      {"{/Choose (|a|b|}", "", "pattern compilation failed: U_REGEX_"},
      {"{/Regex |[|x||abc}", "", "pattern compilation failed: U_REGEX_"},
      {"{/Regex ||x||abc}", "", "empty regex key for a value of 1 bytes"},
      {"{/Regex |a|$9||abc}", "", "replacement failed: U_INDEX_OUTOFBOUNDS_ERROR"},
      {"{/Case |a||x|b|B|}", "", "empty case key for a value of 1 bytes"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(evaluate(c.marker), c.output) << c.marker;
    EXPECT_TRUE(log.contains(c.warning)) << c.marker;
    // Exactly one warning, so a failure must not be logged again on its way out.
    EXPECT_EQ(log.count(spdlog::level::warn), 1u) << c.marker;
  }
}

TEST(LangPatternNodes, RunawayPatternsStopAtTheirBound) {
  // The final b keeps $ from matching. The 40 letters can be divided among the repetitions of
  // (a+)+ in 2^39 ways, and a backtracking matcher would try them all from the first position
  // alone.
  const std::string text(40, 'a');
  const std::string subject = text + "b";
  const struct {
    std::string marker;
    std::string output;
  } cases[] = {
      {"{/Count |(a+)+$|" + subject + "|}", "0"},
      {"{/List (a+)+$|,|" + subject + "|}", ""},
      {"{/Choose (a+)+$|" + subject + "|}", ""},
      {"{/Regex |(a+)+$|x||" + subject + "}", ""},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(evaluate(c.marker), c.output) << c.marker;
    EXPECT_TRUE(log.contains("U_REGEX_TIME_OUT")) << c.marker;
  }
  {
    // Each repetition of an alternation keeps a backtracking frame.
    test::LogCapture log;
    // A long subject without the final y makes the matcher run out of stack space instead of time,
    // so this failure has another name.
    EXPECT_EQ(evaluate("{/Count #(?:a|x)*y#" + std::string(500000, 'a') + "#}"), "0");
    EXPECT_TRUE(log.contains("U_REGEX_STACK_OVERFLOW"));
  }
  // The bound leaves ordinary patterns alone.
  EXPECT_EQ(evaluate("{/Count |(a+)+$|" + text + "|}"), "1");
}

// A separator of ill-formed bytes whose second and trailing copies overlap: the argument split
// threw out of the evaluation (found by fuzzing).
TEST(LangPatternNodes, OverlappingIllFormedSeparatorsGiveAResult) {
  // 0xF0 opens a four-byte UTF-8 sequence and cannot follow itself. In the 10-byte argument the
  // four bytes occur again at offsets 5 and 6, and those two copies share three bytes.
  const std::string separator(4, '\xF0');
  EXPECT_EQ(evaluate("{/Count " + separator + "a" + separator + "\xF0}"), "0");
}

TEST(LangPatternNodes, PiecesStartAtTheNodesOutputPosition) {
  // Two nested functions after some text: each piece starts where its function began.
  auto context = new_context();
  const auto node = parse_lang_text("xy{/Choose 2|a|{/Count |b|bbb|}|}z");
  const auto result = node->evaluate(context);
  EXPECT_EQ(result.text, "xy3z");
  // Four bytes in all: the unchosen piece, the selector and the text counted by the nested
  // function leave no trace in the position.
  EXPECT_EQ(context.output_position, 4u);
}

// A key stroke, delay or cursor in a selector, pattern, unchosen piece or stored calculation
// never reaches the output: recording it gave the host ranges beyond the output or over other
// text.
TEST(LangPatternNodes, OnlyHostMarkersThatReachTheOutputAreRecorded) {
  struct host_marker_case {
    std::string marker;
    std::string output;
    lang_output_ranges ranges;
  };
  const host_marker_case cases[] = {
      {"ab{/Choose 2{delay:|x|y|}|b|}", "ab", {}},
      {"ab{/Choose 1|{delay:1}|b|}", "ab{delay:1}", {{2, 11}}},
      {"ab{/Choose 2|{delay:1}|{tab}x|}", "ab{tab}x", {{2, 7}}},
      {"{/Count |{tab}|a{tab}|}", "0", {}},
      {"{/Replace |{^}|y||x{^}}", "xy", {}},
      {"x{{n=#2*{tab}}}y", "xy", {}},
  };
  for (const auto& c : cases) {
    auto context = new_context();
    const auto result = evaluate_lang_root(*parse_lang_input(c.marker, 1), context);
    EXPECT_EQ(result.text, c.output) << c.marker;
    // Comparing the whole list also catches a leftover range that happens to lie within the
    // output, which the bound check below would let pass.
    EXPECT_EQ(context.unevaluated_positions, c.ranges) << c.marker;
    for (const auto& [begin, end] : context.unevaluated_positions) EXPECT_LE(end, result.text.size()) << c.marker;
  }
}

TEST(LangPatternNodes, UnevaluatedTextWritesTheMarkerAroundTheArgument) {
  for (const std::string marker :
       {"{/Any a|b|}", "{/Index 1|a|b|}", "{/List a|,|b|}", "{/Count |a|b|}", "{/Choose 1|a|}",
        "{/Case |a|a|b|}", "{/Replace |a|b||c}", "{/Regex |a|b||c}", "{/Extract |a||c}"}) {
    auto context = new_context();
    context.output_position = 3;
    const auto result = parse_lang_text(marker)->to_unevaluated_text(context);
    EXPECT_EQ(result.text, marker);
    // The position moves by the full marker length from where it stood, yet no range is recorded,
    // because these functions are not carried out by the host.
    EXPECT_EQ(context.output_position, 3 + marker.size()) << marker;
    EXPECT_TRUE(context.unevaluated_positions.empty()) << marker;
  }
  auto context = new_context();
  // A function without an argument is written back with the space that would precede one.
  EXPECT_EQ(parse_lang_text("{/Count}")->to_unevaluated_text(context).text, "{/Count }");
}

}  // namespace
}  // namespace quillomat::internal
