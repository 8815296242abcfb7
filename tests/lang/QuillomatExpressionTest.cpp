/*
 * Checks the expression evaluator at several levels: whole texts through evaluate_expression, then
 * the steps around it (cutting off a format suffix, normalising the text, formatting the result),
 * and last the parser with its limits. evaluate_expression is used in two forms. One returns a
 * double and reports failure as NaN; the other takes an evaluation context and returns either the
 * formatted value or an error text that begins with "unable to". Most tests are tables whose rows
 * name the input in the failure message, and a closing random test holds the two forms against
 * each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "lang/QuillomatExpression.h"
#include "lang/QuillomatLangContext.h"
#include "support/LogCapture.h"

namespace quillomat::internal {
namespace {

// NaN compares unequal to itself, so results are tested with std::isnan; this constant serves as
// an input to the formatter.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Starts without stored variables, so a name in an expression resolves to something other than a
// built-in only after a test has stored it.
QuillomatLangEvaluationContext new_context() {
  return make_evaluation_context(variable_map{}, nil_uuid(), nil_uuid(), "");
}


// Rows pin the grouping as well as the values. Powers group from the right, so 2^3^2 is 2^9 = 512,
// and bind tighter than a leading sign, so -2^4 is -16. Comparisons group from the left and yield
// 0 or 1: 3 > 2 > 1 becomes 1 > 1, which is 0. round takes halves away from zero, so round(2.5) +
// round(-2.5) is 3 - 3.
TEST(Expression, Values) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      // Strength and grouping.
      {"2+3", 5},
      {"1 + 2 * 3 - 4 / 2", 5},
      {"(2+3)*4", 20},
      {"[2+3]*{4}", 20},
      {"7 % 3", 1},
      {"-3 % 2", -1},
      {"2 * 3 % 4", 2},
      {"2^3^2", 512},
      {"-2^4", -16},
      {"2^-1*3", 1.5},
      {"-2*3+1", -5},
      {"1 - 2 < 0", 1},
      {"1 + 1 = 2", 1},
      {"3 > 2 > 1", 0},
      {"1 or 1 and 0", 1},
      {"(1 or 1) and 0", 0},
      {"1 < 2 and 3 < 4", 1},
      {".5 + 2. + 1e3 + 2.5E-1", 1002.75},
      // Comparisons, also joined across blanks.
      {"1 = 1", 1},
      {"1 == 1", 1},
      {"1 != 1", 0},
      {"1 <> 2", 1},
      {"3 > = 2", 1},
      {"2 < = 1", 0},
      {"2 ! = 2", 0},
      // Sign pairs.
      {"2 +- 1", 1},
      {"2 -- 1", 3},
      {"2 - - 1", 3},
      {"1 - + - 2", 3},
      // Logic.
      {"1 and 0", 0},
      {"1 AND 1", 1},
      {"0 or 0", 0},
      {"1 & 0", 0},
      {"0 | 1", 1},
      {"1 nand 1", 0},
      {"0 nor 0", 1},
      {"1 xor 1", 0},
      {"1 xnor 0", 0},
      {"not(0) + not(3)", 1},
      {"mand(1, 2, 0)", 0},
      {"mor(0, 0, 3)", 1},
      // Conditionals; the branch not taken is not evaluated.
      {"1 > 0 ? 2 : 3", 2},
      {"0 ? 2 : 0 ? 3 : 4", 4},
      {"2 + (0 ? 1 : 5)", 7},
      {"if(1 < 2, 10, 20)", 10},
      {"if(0, fact(171), 5)", 5},
      {"1 ? 5 : fact(171)", 5},
      // Implicit multiplication.
      {"2pi", 2 * std::numbers::pi},
      {"2 pi", 2 * std::numbers::pi},
      {"3(1+1)", 6},
      {"(1+1)(2+1)", 6},
      {"(2)3", 6},
      {"2e", 2 * std::numbers::e},
      {"2sqrt(4)", 4},
      // Names in any case, constants.
      {"SQRT(16) + Pi - PI", 4},
      {"true + yes + false + no", 2},
      {"inf", inf},
      {"e", std::numbers::e},
      // Functions.
      {"abs(-2) + min(3, 1, 2) + max(1, 5) + sum(1, 2, 3) + avg(2, 4)", 2 + 1 + 5 + 6 + 3},
      {"floor(2.7) + ceil(2.1) + trunc(-2.7) + frac(2.5)", 2 + 3 - 2 + 0.5},
      {"pow(2, 10) + hypot(3, 4) + root(27, 3)", 1024 + 5 + 3},
      {"clamp(0, 5, 3) + inrange(1, 2, 3) + sgn(-7)", 3 + 1 - 1},
      {"round(2.5) + round(-2.5)", 0},
      {"round(2.567;2)", 2.57},
      {"roundn(-2.567, 1)", -2.6},
      {"ln(e)", 1},
      {"log(1000)", 3},
      {"ld(8)", 3},
      {"log10(100)", 2},
      {"log1p(0) + logn(8, 2)", 3},
      {"sin(0) + cos(0) + tan(0)", 1},
      {"arcsin(1)", std::numbers::pi / 2},
      {"acot(1)", std::numbers::pi / 4},
      {"acoth(2)", std::atanh(0.5)},
      {"fact(5) + fact(0)", 121},
      {"gamma(5)", 24},
      {"gamma(0.5)", std::sqrt(std::numbers::pi)},
      {"gamma(-0.5)", -2 * std::sqrt(std::numbers::pi)},
      {"int(-2.7) + int(2.7)", 0},
      {"sign(-3) + sign(0) + sign(4)", 0},
      {"equal(0.1 + 0.2, 0.3) + (0.1 + 0.2 == 0.3)", 1},
      // Normalised forms.
      {"3 \u2264 4", 1},
      {"5 \u2260 5", 0},
      {"2\u03C0", 2 * std::numbers::pi},
      {"\u221E", inf},
      {"$FF + 0x01", 256},
      {"0x10 * 2", 32},
  };
  for (const auto& c : cases) {
    const double value = evaluate_expression(c.text);
    // For an infinite expectation the tolerance below would be infinite too, and a finite result
    // would pass, so infinities are compared exactly. Otherwise the tolerance is 1e-9 up to a
    // magnitude of 1 and grows with the value beyond that: about 1e-6 for 1032.
    if (std::isinf(c.value))
      EXPECT_EQ(value, c.value) << c.text;
    else
      EXPECT_NEAR(value, c.value, 1e-9 * std::max(1.0, std::abs(c.value))) << c.text;
  }
}

// Besides syntax errors the list holds values too large for a double: 171! is about 1.2e309, above
// the maximum of about 1.8e308, and 300 hexadecimal F digits come to nearly 2^1200.
TEST(Expression, FailuresGiveNaN) {
  const test::QuietLog quiet;
  const std::string cases[] = {
      "",       "hello",     "hello world", "1 +",         "(1",          "1)",
      "[1)",    "x:=5",      "1 += 1",      "2 0x10",      "1, 2",        "sin()",
      "sin(1, 2)", "if(1, 2)", "if(1, 2, 3, 4)", "for",     "1 ? 2",       "sin",
      "2 ! 3",  "#",         "\"1\"",       "1..2",        "and",         "2 and",
      "fact(171)", "gamma(0)", "gamma(-1)", "fact(-2)",    "x(1)",        "0x" + std::string(300, 'F'),
  };
  for (const std::string& text : cases) EXPECT_TRUE(std::isnan(evaluate_expression(text))) << text;
  // A NaN value is a value, not a failure.
  EXPECT_TRUE(std::isnan(evaluate_expression("0/0")));
  // Division follows floating-point rules and is no failure: a nonzero number over zero gives an
  // infinity, while 0/0 above gives NaN.
  EXPECT_EQ(evaluate_expression("1/0"), inf);
}

// Positions count from 0 and refer to the normalised text, which is also the text quoted: "2 0x10"
// is reported as '2 16.000000'. "unable to compile" marks a text the parser refuses, "unable to
// evaluate" one that compiles but yields no finite function value.
TEST(Expression, ErrorTexts) {
  auto context = new_context();
  const struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"", "unable to evaluate empty expression"},
      {"hello", "unable to compile math expression 'hello', Undefined symbol 'hello' at position 0"},
      {"x:=5", "unable to compile math expression 'x:=5', Assignment operator ':=' is not allowed "
               "at position 1"},
      {"2 * = 3", "unable to compile math expression '2 * = 3', Assignment operator '*=' is not "
                  "allowed at position 2"},
      {"(1", "unable to compile math expression '(1', Missing ')' for '(' at position 0"},
      {"(1]", "unable to compile math expression '(1]', Mismatched bracket ']' at position 2 for "
              "'(' at position 0"},
      {"1 +", "unable to compile math expression '1 +', Unexpected end of expression"},
      {"2 0x10", "unable to compile math expression '2 16.000000', Unexpected token "
                 "'16.000000' at position 2"},
      {"sin(1, 2)", "unable to compile math expression 'sin(1, 2)', Function 'sin' takes 1 "
                    "argument, not 2"},
      {"3 @ 4", "unable to compile math expression '3 @ 4', Invalid character '@' at position 2"},
      {"3 \u20AC", "unable to compile math expression '3 \u20AC', Invalid character '\u20AC' at "
                   "position 2"},
      {"1+\xff", "unable to compile math expression '1+\xff', Invalid character '\\xFF' at "
                  "position 2"},
      {"fact(171)", "unable to evaluate math expression 'fact(171)', Function 'fact' has no "
                    "finite value for 171"},
      {"gamma(0)", "unable to evaluate math expression 'gamma(0)', Function 'gamma' has no finite "
                   "value for 0"},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the debug count below to the lines of a single evaluation.
    test::LogCapture log;
    EXPECT_EQ(evaluate_expression(c.text, context, calculation_format::none), c.output) << c.text;
    // The expression is template text: only a debug line names it.
    const std::string output = c.output;
    const std::size_t quoted = output.find("math expression '");
    // Cuts from "math expression '" through the closing quote, found as the first "', " after it;
    // the + 1 keeps that quote. For '1 +' the start is 18 and the quote is at 38, so 21 characters
    // remain: "math expression '1 +'". An output without a quoted expression is searched for
    // whole.
    const std::string named =
        quoted == std::string::npos ? output : output.substr(quoted, output.find("', ", quoted) + 1 - quoted);
    EXPECT_TRUE(log.contains(named)) << c.text;
    if (*c.text) {
      EXPECT_EQ(log.count(spdlog::level::debug), 1u) << c.text;
    }
  }
}

// A stored value is text that is read as a number where the name occurs: with x at 21, 2x + 1 is
// 43. Text that is no number, or is empty, counts as 0, whereas an unknown name is an error. A
// variable named like a function does not replace it, as the row for sin shows.
TEST(Expression, Variables) {
  auto context = new_context();
  upsert_variable_value(context, "x", "21");
  upsert_variable_value(context, "word", "abc");
  upsert_variable_value(context, "sin", "5");
  upsert_variable_value(context, "old", "4");
  const struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"x*2", "42"},
      {"2x + 1", "43"},
      {"x > 1 ? 2 : 3", "2"},
      {"old + 1", "5"},        // no alias inside a name
      {"word * 2", "0"},       // a variable that holds no number
      {"dayDelta + 1", "1"},   // a predefined variable, empty
      {"y * 2", "unable to compile math expression 'y * 2', Undefined symbol 'y' at position 0"},
      {"sin + 1", "unable to compile math expression 'sin + 1', Function 'sin' needs an argument "
                  "list"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evaluate_expression(c.text, context, calculation_format::none), c.output) << c.text;

  // The keys pair a group with a name. This form finds rate under "quicksearch", giving 100 * 0.2
  // = 20, but does not find tax under "expansion", so that expression fails with NaN.
  variable_map search;
  search[{"quicksearch", "rate"}] = "0.2";
  search[{"expansion", "tax"}] = "7";
  EXPECT_DOUBLE_EQ(evaluate_expression(search, "100 * rate"), 20);
  const test::QuietLog quiet;
  EXPECT_TRUE(std::isnan(evaluate_expression(search, "100 * tax")));
}

// A colon that completes a conditional is not a suffix. With x at 5, x>1?2:3 gives 2, and the
// second colon in x>1?2:3:3 asks for three decimals, giving 2.000. With no decimals 10/4 prints as
// 2, because formatting 2.5 rounds the tie to the even digit. A suffix that cannot be read is
// dropped and the value still printed.
TEST(Expression, FormatSuffix) {
  auto context = new_context();
  upsert_variable_value(context, "x", "5");
  const struct {
    const char* text;
    const char* output;
  } cases[] = {
      {"2+3:2", "5.00"},
      {"10/4:0", "2"},
      {"1/3:-1", "0"},
      {"x>1?2:3", "2"},
      {"x>1?2:3:3", "2.000"},
      {"1:+2", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evaluate_expression(c.text, context, calculation_format::none), c.output) << c.text;
  // The caller's format, unless a suffix asks for its own.
  EXPECT_EQ(evaluate_expression("254+1", context, calculation_format::hexadecimal), "FF");
  EXPECT_EQ(evaluate_expression("254+1:1", context, calculation_format::hexadecimal), "255.0");
  // 2^40 is 1099511627776, beyond the 32-bit range of the integer format, which then yields an
  // empty text and no error.
  EXPECT_EQ(evaluate_expression("2^40", context, calculation_format::integer), "");
}

// The function shortens its argument to the expression and returns the format for the suffix. The
// precision is held between 0 and 100, so -3 becomes 0 and 500 becomes 100, each with a warning; a
// plain 0 warns as well. If the number cannot be read, the suffix is still cut off but the format
// stays empty.
TEST(Expression, ExtractFormatString) {
  const struct {
    const char* text;
    const char* remaining;
    const char* format;
    const char* warning;
  } cases[] = {
      {"2+3", "2+3", "", nullptr},
      {"2+3:2", "2+3", "{:.2f}", nullptr},
      {"2+3:2 + 4", "2+3", "{:.2f}", nullptr},
      {"10/4:0", "10/4", "{:.0f}", "using default precision count: 0"},
      {"1:-3", "1", "{:.0f}", "using default precision count: 0"},
      {"1:500", "1", "{:.100f}", "using maximum precision count: 100"},
      {"1:+2", "1", "", "extract '+2' as integer error: Invalid argument"},
      {"1:99999999999", "1", "", "extract '99999999999' as integer error: Numerical result out of range"},
      {"x>1?2:3", "x>1?2:3", "", nullptr},
      {"a?b:c?d:4", "a?b:c?d:4", "", nullptr},
      {"a?b:c:4", "a?b:c", "{:.4f}", nullptr},
      {"x:=5", "x:=5", "", nullptr},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    // A copy for the call to shorten; the literal in the row stays available for the messages.
    std::string text = c.text;
    EXPECT_EQ(extract_format_string(text), c.format) << c.text;
    EXPECT_EQ(text, c.remaining) << c.text;
    // A null warning demands that no warning at all was logged, not merely that no particular text
    // is expected.
    if (c.warning)
      EXPECT_TRUE(log.contains(c.warning)) << c.text;
    else
      EXPECT_EQ(log.count(spdlog::level::warn), 0u) << c.text;
  }
}

// Aliases are replaced as whole names, in any case, and a replacement is not replaced again: ln
// becomes log and stays so, although a log in the input becomes log10. Hence old and cold survive
// the ld alias. round turns into roundn only when it has a second argument. The pi sign before a
// letter gets a blank after it, since "pir" would be a single name. Hexadecimal numbers become
// decimals, but 0x1G and a bare $ are left alone.
TEST(Expression, Normalisation) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"3 \u2264 4 \u2265 5 \u2260 6", "3 <= 4 >= 5 != 6"},
      {"round(2.567;2)", "roundn(2.567,2)"},
      {"round(sqrt(2), 2) + round(2.5)", "roundn(sqrt(2), 2) + round(2.5)"},
      {"myround(1,2)", "myround(1,2)"},
      {"2\u03C0 + \u03C0r + \u221E", "2pi + pi r + inf"},
      {"ln(e) + log(1000) + ld(8)", "log(e) + log10(1000) + log2(8)"},
      {"LN(2) + Log(3)", "log(2) + log10(3)"},
      {"log10(x) + log1p(x) + logn(8, 2) + old + cold", "log10(x) + log1p(x) + logn(8, 2) + old + cold"},
      {"arcsin(1) + arcsinh(1) + arccos(0) + arccosh(1) + arctan(1) + arctanh(0) + arccot(1) + "
       "arccoth(2)",
       "asin(1) + asinh(1) + acos(0) + acosh(1) + atan(1) + atanh(0) + acot(1) + acoth(2)"},
      {"$FF + 0x01", "255.000000 + 1.000000"},
      {"2 0x10", "2 16.000000"},
      {"0XfF*2", "255.000000*2"},
      {"a0x10 + 0x1G + $", "a0x10 + 0x1G + $"},
      {"1e5 + 2ln(3)", "1e5 + 2log(3)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.input;
    normalize_expression(text);
    EXPECT_EQ(text, c.output) << c.input;
  }
}

TEST(Expression, Formats) {
  using f = calculation_format;
  // An empty text stands for a value the format cannot show. The integer format rounds halves away
  // from zero before the range counts: 2147483647.5 becomes 2147483648, one above the 32-bit
  // maximum, and gives nothing. Roman numerals cover 1 to 3999; 1994 is M + CM + XC + IV.
  const struct {
    double value;
    calculation_format format;
    const char* text;
  } cases[] = {
      {5, f::none, "5"},
      {5, f::general, "5"},
      {1.0 / 3, f::general, "0.333333333333"},
      {2.5, f::general, "2.5"},
      {100, f::general, "100"},
      {0, f::general, "0"},
      {1e12, f::general, "1000000000000"},
      {1e13, f::general, "1e+13"},
      {1.5e13, f::general, "1.5e+13"},
      {-1e13, f::general, "-10000000000000"},
      {inf, f::general, "inf"},
      {nan, f::general, "nan"},
      {2.5, f::integer, "3"},
      {-2.5, f::integer, "-3"},
      {2147483647, f::integer, "2147483647"},
      {2147483647.5, f::integer, ""},
      {-2147483648.0, f::integer, "-2147483648"},
      {-2147483649.0, f::integer, ""},
      {nan, f::integer, ""},
      {1e20, f::hexadecimal, ""},
      {5, f::fixed2, "5.00"},
      {1.0 / 3, f::fixed3, "0.333"},
      {1.0 / 3, f::fixed6, "0.333333"},
      {1500, f::scientific3, "1.500e+03"},
      {1500, f::scientific6, "1.500000e+03"},
      {5, f::binary, "101"},
      {-5, f::binary, "-101"},
      {255, f::hexadecimal, "FF"},
      {-255, f::hexadecimal, "-FF"},
      {1994, f::roman, "MCMXCIV"},
      {3999, f::roman, "MMMCMXCIX"},
      {0, f::roman, ""},
      {4000, f::roman, ""},
      {1e10, f::roman, ""},
      {2.5, f::custom, "2.5"},
      {5, static_cast<f>(12), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_calculation_result(c.value, c.format), c.text)
        << c.value << " in " << static_cast<int>(c.format);
  // The custom format takes its pattern from the third argument; without one, as in the table, 2.5
  // prints plainly.
  EXPECT_EQ(format_calculation_result(2.5, f::custom, "{:.3f}"), "2.500");
  EXPECT_EQ(format_calculation_result(2.5, f::custom, "{:d}"), "");  // not a double format

  // Indexed by the numeric value of the enumeration, so renumbering it breaks this table. Index 12
  // lies past the last named format.
  const char* names[] = {"",         "General",       "Integer",       "Fixed(2)",
                         "Fixed(3)", "Fixed(6)",      "Scientific(3)", "Scientific(6)",
                         "Binary",   "Hexadecimal",   "Roman",         "Custom", ""};
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(calculation_format_name(static_cast<f>(i)), names[i]) << i;
  EXPECT_EQ(to_roman_numeral(-1), "");
  EXPECT_EQ(to_roman_numeral(4), "IV");
  EXPECT_EQ(to_roman_numeral(2024), "MMXXIV");
}

TEST(Expression, LimitsEndInErrors) {
  const test::QuietLog quiet;
  const auto symbols = make_expression_symbol_table();
  // Registers the symbols before compiling, so the parser can resolve function names. Parser and
  // expression are passed in because the checks afterwards read the parser's error text and
  // evaluate the expression.
  const auto compile = [&](const std::string& text, QuillomatExpressionParser& parser,
                           QuillomatExpression& expression) {
    expression.register_symbol_table(*symbols);
    return parser.compile(text, expression);
  };
  QuillomatExpressionParser parser;
  QuillomatExpression expression;
  // 99 brackets stay within the limit of 100 levels, and 200 exceed it.
  const std::string nested_99 = std::string(99, '(') + "1" + std::string(99, ')');
  EXPECT_TRUE(compile(nested_99, parser, expression)) << parser.error();
  EXPECT_EQ(expression.value(), 1);
  const std::string nested_200 = std::string(200, '(') + "1" + std::string(200, ')');
  EXPECT_FALSE(compile(nested_200, parser, expression));
  EXPECT_EQ(parser.error(), "ERR030 - Expression nested deeper than 100 levels");
  std::string powers = "2";
  // Each further power nests to the right, so a chain of them reaches the depth limit without a
  // single bracket.
  for (int i = 0; i < 150; ++i) powers += "^1";
  EXPECT_FALSE(compile(powers, parser, expression));
  std::string signs = "1";
  // Each round opens a sign and a bracket; the 150 closing brackets added below balance the text,
  // so depth is the reason for the refusal.
  for (int i = 0; i < 150; ++i) signs += "*-(1";
  EXPECT_FALSE(compile(signs + std::string(150, ')'), parser, expression));
  EXPECT_EQ(parser.error(), "ERR030 - Expression nested deeper than 100 levels");

  std::string long_sum = "1";
  // 6001 numbers and 6000 additions make 12001 parts, above the limit of 10000, while the text
  // contains no brackets that could trip the depth limit first.
  for (int i = 0; i < 6000; ++i) long_sum += "+1";
  EXPECT_FALSE(compile(long_sum, parser, expression));
  EXPECT_EQ(parser.error(), "ERR031 - Expression larger than 10000 operations");
  EXPECT_TRUE(std::isnan(evaluate_expression(long_sum)));
  // The token limit is reported here and not the nesting limit, although the text breaks both.
  // Calling the parser directly also goes around the byte limit that evaluate_expression applies.
  EXPECT_FALSE(compile(std::string(1'000'000, '('), parser, expression));
  EXPECT_EQ(parser.error(), "ERR031 - Expression longer than 40016 tokens");

  // The step limit acts during evaluation, so both texts compile. 1+2+3 has five numbers and
  // operators and is stopped after 4 steps; 1+2 has three and finishes.
  QuillomatExpressionParser few_steps({.max_depth = 100, .max_nodes = 100, .max_steps = 4});
  ASSERT_TRUE(compile("1+2+3", few_steps, expression));
  double value = 0;
  std::string error;
  EXPECT_FALSE(expression.evaluate(value, error));
  EXPECT_EQ(error, "ERR041 - Evaluation stopped after 4 steps");
  ASSERT_TRUE(compile("1+2", few_steps, expression));
  EXPECT_TRUE(expression.evaluate(value, error));
  EXPECT_EQ(value, 3);

  // Refused before any scan: a repeat inside a calculation made one of 16 MiB, whose scan for
  // names alone held the host (found by fuzzing).
  const std::string too_long = "1" + std::string(max_expression_length, ' ');
  EXPECT_TRUE(std::isnan(evaluate_expression(too_long)));
  QuillomatLangEvaluationContext context;
  EXPECT_EQ(evaluate_expression(too_long, context, calculation_format::general),
            "unable to compile math expression of 65537 bytes, above the limit of 65536 bytes");
  // Cut to exactly 65536 bytes the text is accepted, so the limit itself is still allowed; the
  // trailing blanks do not change the value.
  EXPECT_EQ(evaluate_expression(too_long.substr(0, max_expression_length)), 1);

  // A failed compile leaves nothing to evaluate.
  EXPECT_FALSE(compile("1+", parser, expression));
  // The expression last held a compiled 1+2, so a true result here would mean that the failed
  // compile had left the old one in place.
  EXPECT_FALSE(expression.evaluate(value, error));
}

// Random texts from the pieces of the language (and some that are not) must each end with a
// value or an error, the same in both forms.
TEST(Expression, RandomTextsEndWithValueOrError) {
  const test::QuietLog quiet;
  const std::vector<std::string> pieces = {
      "0",   "1",    "2",     "7",     "42",   ".5",    "1e3",  "e",    "pi",    "x",
      "inf", "(",    ")",     "[",     "]",    "{",     "}",    "+",    "-",     "*",
      "/",   "%",    "^",     "<",     ">",    "=",     "!",    "&",    "|",     "?",
      ":",   ",",    ";",     " ",     " ",    "and",   "or",   "not(", "if(",   "mand(",
      "$",   "0x",   "F",     "fact(", "gamma(", "round(", "log", "sin(", "sqrt(", "\u03C0",
      "\u2264", "\xff", "hello", "yes", "_", "ld(", "max(", "-(", "((((((((((", "))))))))))",
      "^-", "2^2^2^2^2^2", "1?2:", "@", "#", "\"", "9999999999999999999999", "1e999", "x:=",
  };
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261231);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  auto context = new_context();
  std::size_t values = 0, errors = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Every 500th text, starting with the first, has 400 pieces, which makes 40 long ones among
    // the 20000. The others have 0 to 40, and an empty one counts as an error.
    const int n = i % 500 == 0 ? 400 : length(random);
    for (int k = 0; k < n; ++k) text += pieces[piece(random)];
    std::string output;
    double value = 0;
    ASSERT_NO_THROW(output = evaluate_expression(text, context, calculation_format::none)) << text;
    ASSERT_NO_THROW(value = evaluate_expression(text)) << text;
    ASSERT_FALSE(output.empty()) << text;
    if (output.starts_with("unable to ")) {
      ++errors;
      // The form with a context treats a suffix after a colon as a format, so the two forms are
      // compared only for texts without a colon.
      if (text.find(':') == std::string::npos) {
        EXPECT_TRUE(std::isnan(value)) << text;
      }
    } else {
      ++values;
      if (text.find(':') == std::string::npos) {
        // Without a requested format the output must match the general one. Comparing texts also
        // works for NaN, which would fail an equality check on doubles.
        EXPECT_EQ(output, format_calculation_result(value, calculation_format::general)) << text;
      }
    }
    // The value may be NaN, infinite or huge at this point; formats 1 to 10 must cope with it
    // without throwing, and the custom format, 11, is left out.
    for (int format = 1; format <= 10; ++format)
      ASSERT_NO_THROW(format_calculation_result(value, static_cast<calculation_format>(format)));
  }
  // The generator reaches both ends.
  EXPECT_GT(values, 100u);
  // Without these two minimums the loop would still pass if every text ended the same way.
  EXPECT_GT(errors, 100u);
}

}  // namespace
}  // namespace quillomat::internal
