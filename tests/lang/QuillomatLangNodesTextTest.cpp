#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "LangNodesEvaluation.h"
#include "support/LogCapture.h"

namespace quillomat::internal {
namespace {

using test::evaluate_template;
using test::make_test_context;
using ranges = std::vector<lang_output_range>;

struct TextCase {
  std::string text, output;
};

void expect_outputs(std::initializer_list<TextCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(evaluate_template(c.text).text, c.output) << c.text;
}

TEST(LangTextFunctions, CaseMapping) {
  expect_outputs({
      {"{/Uppercase stra\u00DFe}", "STRASSE"},
      {"{/Lowercase \u00C4B \u039F\u03A3}", "\u00E4b \u03BF\u03C2"},
      {"{/Capital hello wORLD}", "Hello World"},
      {"{/Uppercase {{x=a}}{{x}}b}", "AB"},
  });
}

TEST(LangTextFunctions, Html) {
  expect_outputs({
      {"{/EncodeHTML a<b & c>\"'}", "a&lt;b &amp; c&gt;&quot;&apos;"},
      {"{/EncodeHTML &lt;}", "&amp;lt;"},
      {"{/DecodeHTML &lt;b&gt; &amp;amp; &#x41;}", "<b> &amp; A"},
      {"{/DecodeHTML Tweet &#hashtag; now}", "Tweet &#hashtag; now"},
  });
  // The output position follows the escaped text.
  const auto result = evaluate_template("{/EncodeHTML <}{^}");
  EXPECT_EQ(result.text, "&lt;{^}");
  EXPECT_EQ(result.positions, (ranges{{4, 7}}));
}

// Clipboard text is outside input: references it cannot decode stay in the evaluation.
TEST(LangTextFunctions, DecodingClipboardTextNeverEndsTheEvaluation) {
  auto context = make_test_context();
  context.updated_variables[{"clipboard", "general"}] = "&#99999999999; &#xDFFF; &#65 apples; ok";
  EXPECT_EQ(evaluate_template("[{/DecodeHTML {clip}}]", context).text,
            "[\uFFFD \uFFFD &#65 apples; ok]");
}

TEST(LangTextFunctions, LengthCountsCodePoints) {
  expect_outputs({
      {"{/Length}", "0"},
      {"{/Length \u00E4b}", "2"},
      {"{/Length a\u0308}", "2"},
      {"{/Length \xFF\xFEz}", "3"},
  });
}

TEST(LangTextFunctions, LeftRightMid) {
  expect_outputs({
      {"{/Left 3|abcdef}", "abc"},
      {"{/Right 3|abcdef}", "def"},
      {"{/Left 3|abcdef|}", "abc"},
      {"{/Left 10|abc}", "abc"},
      {"{/Left 0|abc}", ""},
      {"{/Left 3 abcdef}", "abc"},
      {"{/Left 3abc}", "3abc"},
      {"{/Left abc}", "abc"},
      {"{/Left |3|abc}", "|3|abc"},
      {"{/Left 2|\u00E4\u00F6\u00FC}", "\u00E4\u00F6"},
      {"{/Right 1|a\u0308}", "\u0308"},
      {"{/Left 99999999999999999999|abc}", ""},
      {"{/Mid 2|3|abcdef}", "bcd"},
      {"{/Mid 0|3|abcdef}", "abc"},
      {"{/Mid 1|3|abcdef}", "abc"},
      {"{/Mid 2|0|abcdef}", "bcdef"},
      {"{/Mid 2|99|abcdef}", "bcdef"},
      {"{/Mid 6|1|abcdef}", "f"},
      {"{/Mid 7|1|abcdef}", ""},
      {"{/Mid 2,3|abc}", "2,3|abc"},
      {"{/Mid 2|3abc}", "2|3abc"},
  });
}

TEST(LangTextFunctions, Repeat) {
  expect_outputs({
      {"{/Repeat 3|ab}", "ababab"},
      {"{/Repeat 3|ab|}", "ababab"},
      {"{/Repeat 0|ab}", ""},
      {"{/Repeat abc}", ""},
      {"{/Repeat 2|\u00E4}", "\u00E4\u00E4"},
  });
}

// The count comes from the template or the clipboard: the output is bounded before anything
// is reserved, also where count times size overflows.
TEST(LangTextFunctions, RepeatBeyondTheBoundGivesNothingAtOnce) {
  const auto begin = std::chrono::steady_clock::now();
  test::LogCapture log;
  expect_outputs({
      {"{/Repeat 99999999999|x}", ""},
      {"{/Repeat 18446744073709551615|xy}", ""},
      {"{/Repeat 9223372036854775807|abc}", ""},
  });
  // An empty subject is within the bound at any count; the count was still looped over.
  expect_outputs({{"{/Repeat 18446744073709551615|}", ""}, {"{/Repeat 1315051091192184831|{{x=1}}}", ""}});
  EXPECT_TRUE(log.contains("above the limit"));
  // Not a timing test: a failure here means the repeat was attempted.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  EXPECT_EQ(evaluate_template("{/Repeat 1000|ab}").text.size(), 2000u);
}

// A short template, say from a shared set, must not build gigabytes: each step stops at the
// limit, and the helper checks that no recorded range points past what is left.
TEST(LangOutputLimit, NoStepBuildsMoreThanTheLimit) {
  const std::string thousand(1000, 'x');
  std::string pairs;
  for (int i = 0; i < 3; ++i) pairs += "|x|" + thousand;  // 1 -> 10^3 -> 10^6 -> 10^9 bytes
  const std::string key_after = "{/Repeat " + std::to_string(max_lang_text_size - 4) + "|x}{tab}";
  struct LimitCase {
    std::string text;
    std::size_t size;
  };
  const LimitCase cases[] = {
      {"{/Replace " + pairs + "||x}", 0},
      {"{/Regex " + pairs + "||x}", 0},
      {"{/Replace |x|" + thousand + "||xxx}", 3000},
      // A cut output would be a wrong one: the second repetition ends the evaluation.
      {"{/Repeat 10000000|x}{/Repeat 10000000|y}", 0},
      {"{/Repeat 10000000|x}{{v={/Repeat 10000000|y}}}{{v}}{{v}}", 0},
      // So does a key stroke that would cross the limit, with its range.
      {key_after, 0},
      // And a function's pieces together above it.
      {"{{a={/Repeat 9000000|x}}}{/Replace |{{a}}|y||{{a}}}", 0},
  };
  test::LogCapture log;
  for (const LimitCase& c : cases) {
    const auto result = evaluate_template(c.text);
    EXPECT_EQ(result.text.size(), c.size) << c.text.substr(0, 80);
    EXPECT_TRUE(result.positions.empty()) << c.text.substr(0, 80);
  }
  EXPECT_TRUE(log.contains("above the limit"));
  // Up to the limit itself nothing is left out.
  const auto full = evaluate_template("{/Repeat " + std::to_string(max_lang_text_size - 5) + "|x}{tab}");
  EXPECT_EQ(full.text.size(), max_lang_text_size);
  EXPECT_EQ(full.positions, (ranges{{max_lang_text_size - 5, max_lang_text_size}}));
}

// One budget for a whole evaluation: steps that are each within their limits end it, with a
// warning and no output, once together they spend it; so does a text cut at the limit, or a
// match cut short, which would give a wrong answer to the function reading it.
TEST(LangEvaluationBudget, SpentOrCutEndsTheEvaluationWithoutOutput) {
  std::string sorts;
  for (int i = 0; i < 26; ++i) sorts += "{/Length {/Sort {/Repeat 8388608|b\n}}}";
  std::string uppers;
  for (int i = 0; i < 40; ++i) uppers += "{/Uppercase {/Repeat 4194304|ab}}";
  const std::pair<std::string, std::string> cases[] = {
      {"{/Length {/Repeat 8388608|ab}x}", ""},
      {"{/Mid 1|5|{/Repeat 16777216|a}}", ""},
      // A step above the limit gives the function reading it nothing to count either.
      {"{/Length {/Repeat 8388609|ab}}", ""},
      {"{/Length {/Replace |x|" + std::string(1000, 'y') + "||{/Repeat 17000|x}}}", ""},
      {"{/Length {/Regex |x|" + std::string(1000, 'y') + "||{/Repeat 17000|x}}}", ""},
      {sorts, ""},
      {uppers, ""},
      // A match that runs past its own time or stack limit gives no count, choice or text.
      {"x{/Count |(a+)+$|" + std::string(40, 'a') + "b|}", ""},
      {"x{/Regex |(a+)+$|x||" + std::string(40, 'a') + "b}", ""},
      {"x{/Count #(?:a|x)*y#" + std::string(500000, 'a') + "#}", ""},
      // Within the budget nothing changes.
      {"{/Length {/Repeat 1000|ab}x}", "2001"},
      {"{/Length {/Sort {/Repeat 1000|b\n}}}", "1999"},
  };
  for (const auto& [text, expected] : cases) {
    test::LogCapture log;
    auto context = test::make_test_context();
    const auto result = evaluate_template(text, context);
    EXPECT_EQ(result.text, expected) << text.substr(0, 60);
    EXPECT_EQ(context.stopped, expected.empty()) << text.substr(0, 60);
    EXPECT_EQ(log.contains("template evaluation stopped"), expected.empty()) << text.substr(0, 60);
    if (expected.empty()) {
      EXPECT_TRUE(context.unevaluated_positions.empty() && context.unevaluated_grapheme_positions.empty());
      EXPECT_EQ(context.unevaluated_interactive_count, 0);
    }
  }
  // The next evaluation with the same context starts with a budget of its own.
  auto context = test::make_test_context();
  evaluate_template(sorts, context);
  EXPECT_EQ(evaluate_template("{/Length abc}", context).text, "3");
  EXPECT_FALSE(context.stopped);
}

TEST(LangTextFunctions, Unicode) {
  expect_outputs({
      {"{/Unicode 72 105}", "Hi"},
      {"{/Unicode 0x48,$69}", "Hi"},
      {"{/Unicode 72;105/33}", "Hi!"},
      {"{/Unicode 0110}", "H"},
      {"{/Unicode 0x1F600}", "\U0001F600"},
      {"{/Unicode 0x110000}", ""},
      {"{/Unicode 72 0xD800}", ""},
      {"{/Unicode 72 abc}", "72 abc"},
      {"{/Unicode 0X48}", "0X48"},
      {"{/Unicode 72 105\n}", "Hi"},
  });
  test::LogCapture log;
  EXPECT_EQ(evaluate_template("{/Unicode \t72 105}").text, "i");
  EXPECT_TRUE(log.contains("extract '\t72' as integer base 10 error: "));
  EXPECT_EQ(evaluate_template("{/Unicode 72 99999999999}").text, "H");
  EXPECT_TRUE(log.contains("extract '99999999999' as integer base 10 error: "));
}

// The output crosses the C interface as a NUL-terminated text.
TEST(LangTextFunctions, UnicodeNeverGivesNul) {
  expect_outputs({
      {"{/Unicode 08}", "\uFFFD"},
      {"{/Unicode 0}", "\uFFFD"},
      {"{/Unicode 72 0x0 105}", "H\uFFFDi"},
  });
}

TEST(LangTextFunctions, SortIsStableAndCaseless) {
  expect_outputs({
      {"{/Sort b\nA\n\na}", "A\na\nb"},
      {"{/Sort c\r\nb\ra}", "a\nb\nc"},
      {"{/Sort}", ""},
  });
}

// Host markers in an argument stay inside the output and on the markers, whatever the
// function does with the text around them.
TEST(LangTextFunctions, MarkersInArgumentsKeepTrueRanges) {
  const struct {
    std::string text, output;
    ranges positions;
  } cases[] = {
      {"x{/Uppercase ab{tab}cd}{^}", "xAB{tab}CD{^}", {{3, 8}, {10, 13}}},
      {"{/Capital {key:ctrl+a} hello}", "{key:ctrl+a} Hello", {{0, 12}}},
      {"{/EncodeHTML <{key:<}>}", "&lt;{key:<}&gt;", {{4, 11}}},
      {"{/DecodeHTML &lt;{tab}&gt;}", "<{tab}>", {{1, 6}}},
      {"{/Left 2|{tab}}{^}", "{t{^}", {{2, 5}}},
      {"{/Right 5|ab{tab}}", "{tab}", {{0, 5}}},
      {"{/Mid 3|5|ab{tab}cd}", "{tab}", {{0, 5}}},
      {"{/Repeat 2|{tab}}", "{tab}{tab}", {{0, 5}}},
      {"y{/Sort b{tab}\na}", "ya\nb{tab}", {{4, 9}}},
      {"{/Length {tab}}{^}", "5{^}", {{1, 4}}},
      {"{/Uppercase {/Left 3|{tab}abc}}", "{TA", {}},
  };
  for (const auto& c : cases) {
    const auto result = evaluate_template(c.text);
    EXPECT_EQ(result.text, c.output) << c.text;
    EXPECT_EQ(result.positions, c.positions) << c.text;
  }
}

TEST(LangTextFunctions, UnevaluatedFunctionsWrapTheirArgument) {
  auto context = make_test_context(true);
  auto result = evaluate_template("{/Uppercase {{?Name}}}", context);
  EXPECT_EQ(result.text, "{/Uppercase {{?Name}}}");
  EXPECT_EQ(result.positions, (ranges{{12, 21}}));
  result = evaluate_template("a{/Left 2|{{?A}}}{/Right {{?B}}}", context);
  EXPECT_EQ(result.text, "a{/Left 2|{{?A}}}{/Right {{?B}}}");
  EXPECT_EQ(result.positions, (ranges{{10, 16}, {25, 31}}));
  EXPECT_EQ(result.interactive, 2);
}

}  // namespace
}  // namespace quillomat::internal
