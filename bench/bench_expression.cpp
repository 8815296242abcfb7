/*
 * Times the evaluation of calculation expressions: first whole calls, once with an evaluation
 * context and once with a plain variable map, then normalizing, compiling and evaluating on their
 * own. Most benchmarks share the long expression and the same six variable values, so their times
 * can be set against each other. Setup stays outside the timed loops unless it is part of what is
 * measured. The strtod references at the end do the same arithmetic in plain C++ and give the
 * figure to compare with.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/Logger.h"
#include "lang/QuillomatExpression.h"
#include "lang/QuillomatLangContext.h"

namespace {

using namespace quillomat;
using namespace quillomat::internal;

// About 200 characters with six variables, functions, a conditional and a comparison.
const std::string long_expression =
    "(price * quantity + shipping) * (1 + rate / 100) - discount * round(price / 3; 2) + "
    "sqrt(quantity ^ 2 + shipping ^ 2) + (quantity > 10 ? bonus : 0) + max(price, shipping, 5) "
    "- abs(-bonus) / 2";

// These values are repeated in quicksearch_variables, in both storage arrays and in the strtod
// reference; change them together or the times no longer belong to the same calculation. With them
// the long expression comes to about 292.94.
QuillomatLangEvaluationContext context_with_variables() {
  auto context = make_evaluation_context(variable_map{}, nil_uuid(), nil_uuid(), "");
  upsert_variable_value(context, "price", "19.90");
  upsert_variable_value(context, "quantity", "12");
  upsert_variable_value(context, "shipping", "4.5");
  upsert_variable_value(context, "rate", "7.7");
  upsert_variable_value(context, "discount", "0.5");
  upsert_variable_value(context, "bonus", "3");
  return context;
}

variable_map quicksearch_variables() {
  // Each key is a pair of "quicksearch" and the variable's name, while the values stay text, as in
  // the context above.
  variable_map variables;
  // The first element spells out std::pair because the loop deduces the list's element type from
  // it; the bare braces after it have no type of their own.
  for (const auto& [name, value] : {std::pair{"price", "19.90"}, {"quantity", "12"},
                                    {"shipping", "4.5"}, {"rate", "7.7"}, {"discount", "0.5"},
                                    {"bonus", "3"}})
    variables[{"quicksearch", name}] = value;
  return variables;
}

// The whole text form, as a template calculation runs it.
void BM_evaluate_expression_text(benchmark::State& state, const std::string& text) {
  // Built once and handed to every iteration, so filling in the variables is not timed.
  auto context = context_with_variables();
  for (auto _ : state)
    benchmark::DoNotOptimize(evaluate_expression(text, context, calculation_format::none));
}
BENCHMARK_CAPTURE(BM_evaluate_expression_text, 12_times_3, std::string("12*3"));
BENCHMARK_CAPTURE(BM_evaluate_expression_text, sqrt2_squared_plus_1, std::string("sqrt(2)^2 + 1"));
BENCHMARK_CAPTURE(BM_evaluate_expression_text, long_with_variables, long_expression);

// The double form, as the quick search runs it on every search text.
void BM_evaluate_expression_double(benchmark::State& state, const std::string& text) {
  const variable_map variables = quicksearch_variables();
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_expression(variables, text));
}
BENCHMARK_CAPTURE(BM_evaluate_expression_double, 12_times_3, std::string("12*3"));
BENCHMARK_CAPTURE(BM_evaluate_expression_double, sqrt2_squared_plus_1, std::string("sqrt(2)^2 + 1"));
BENCHMARK_CAPTURE(BM_evaluate_expression_double, long_with_variables, long_expression);

// A word that is no calculation: the quick search's most common case (it logs a warning,
// which this run sends nowhere).
void BM_evaluate_expression_double_word(benchmark::State& state) {
  // The logger is shared by the whole process, so its level is saved here and put back after the
  // loop; otherwise later benchmarks would run with logging off.
  const auto level = logger().level();
  logger().set_level(spdlog::level::off);
  const variable_map variables;
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_expression(variables, "hello world"));
  logger().set_level(level);
}
BENCHMARK(BM_evaluate_expression_double_word);

// The steps on their own.
void BM_normalize_long(benchmark::State& state) {
  for (auto _ : state) {
    // normalize_expression rewrites its argument in place, so each iteration needs a fresh copy; a
    // reused string would be normalized already from the second round on. The copy is therefore
    // part of the measured time.
    std::string text = long_expression;
    normalize_expression(text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_normalize_long);

void BM_compile_long(benchmark::State& state) {
  std::string text = long_expression;
  // Normalizing happens once, before the loop, so that only the compile step is timed.
  normalize_expression(text);
  const auto symbols = make_expression_symbol_table();
  double storage[6] = {19.9, 12, 4.5, 7.7, 0.5, 3};
  // Names and values are paired by index, so both arrays must keep the same order and length:
  // names[3], "rate", belongs to storage[3], 7.7.
  const char* names[] = {"price", "quantity", "shipping", "rate", "discount", "bonus"};
  for (int i = 0; i < 6; ++i) symbols->add_variable(names[i], storage[i]);
  QuillomatExpressionParser parser;
  QuillomatExpression expression;
  expression.register_symbol_table(*symbols);
  // The symbol table is already registered and the same parser and expression objects are used
  // again, so a round pays for neither building nor filling them.
  for (auto _ : state) benchmark::DoNotOptimize(parser.compile(text, expression));
}
BENCHMARK(BM_compile_long);

void BM_evaluate_compiled_long(benchmark::State& state) {
  std::string text = long_expression;
  normalize_expression(text);
  const auto symbols = make_expression_symbol_table();
  double storage[6] = {19.9, 12, 4.5, 7.7, 0.5, 3};
  const char* names[] = {"price", "quantity", "shipping", "rate", "discount", "bonus"};
  for (int i = 0; i < 6; ++i) symbols->add_variable(names[i], storage[i]);
  QuillomatExpressionParser parser;
  QuillomatExpression expression;
  expression.register_symbol_table(*symbols);
  // Compiled once ahead of the loop, which leaves value() as the only call being timed.
  parser.compile(text, expression);
  for (auto _ : state) benchmark::DoNotOptimize(expression.value());
}
BENCHMARK(BM_evaluate_compiled_long);

// References: reading the numbers of the long expression with strtod and computing it by
// hand, the floor of any evaluator; and formatting one result.
void BM_reference_strtod_and_hand_computed_long(benchmark::State& state) {
  // The first six are the variables, the rest the constants in the order the expression uses them.
  // The literals 1 and 0 and the number of rounding digits are written straight into the formula
  // below.
  const char* numbers[] = {"19.90", "12", "4.5", "7.7", "0.5", "3", "100", "3", "2", "2", "10", "5", "2"};
  for (auto _ : state) {
    double v[13];
    for (int i = 0; i < 13; ++i) v[i] = std::strtod(numbers[i], nullptr);
    const double price = v[0], quantity = v[1], shipping = v[2], rate = v[3], discount = v[4],
                 bonus = v[5];
    // Rounding to two digits is done by scaling: 19.9 / 3 * 100 + 0.5 is about 663.83, floor gives
    // 663, and dividing by 100 gives 6.63.
    const double result =
        (price * quantity + shipping) * (1 + rate / v[6]) -
        discount * (std::floor(price / v[7] * 100 + 0.5) / 100) +
        std::sqrt(std::pow(quantity, v[8]) + std::pow(shipping, v[9])) +
        (quantity > v[10] ? bonus : 0) + std::max({price, shipping, v[11]}) - std::abs(-bonus) / v[12];
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_reference_strtod_and_hand_computed_long);

void BM_reference_strtod_12_times_3(benchmark::State& state) {
  const std::string text = "12*3";
  for (auto _ : state) {
    char* end = nullptr;
    const double a = std::strtod(text.c_str(), &end);
    // After the first call end points at the '*', so end + 1 is where the 3 begins.
    const double b = std::strtod(end + 1, nullptr);
    benchmark::DoNotOptimize(a * b);
  }
}
BENCHMARK(BM_reference_strtod_12_times_3);

void BM_format_general(benchmark::State& state) {
  // One third has no finite decimal form, so the formatter has to cut or round it rather than
  // print a short exact number.
  for (auto _ : state)
    benchmark::DoNotOptimize(format_calculation_result(1.0 / 3, calculation_format::general));
}
BENCHMARK(BM_format_general);

}  // namespace
