/*
 * Turns the text of a calculation into a number, either formatted as text for templates or
 * returned as a double for the quick search. Both entry points share one sequence: refuse empty or
 * overlong text, normalise a private copy, collect the unknown names, bind those that have a
 * variable, compile, then evaluate. Names left unbound are what makes ordinary words fail at
 * compilation. The bound values live in a local map that the symbol table refers to, so that map
 * has to outlast the evaluation. The template version also cuts off a precision suffix before
 * compiling and reports failures as text, while the other reports them as NaN.
 */
#include "lang/QuillomatExpression.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "lang/QuillomatExpressionLexer.h"
#include "lang/QuillomatLangContext.h"

namespace quillomat {

namespace internal {

namespace {

constexpr std::string_view quicksearch_scope = "quicksearch";
constexpr std::string_view empty_expression_text = "unable to evaluate empty expression";
// The diagnostics begin with their code and " - ".
constexpr std::size_t diagnostic_prefix_length = 9;

// A diagnostic shorter than the prefix is returned whole, because substr throws when the start
// lies beyond the end. The result is a view into the argument, so the string behind it must stay
// alive while the message is used.
std::string_view without_code(std::string_view diagnostic) {
  return diagnostic.size() >= diagnostic_prefix_length ? diagnostic.substr(diagnostic_prefix_length)
                                                       : diagnostic;
}

// Text that does not parse counts as 0 just like a missing value, so a variable holding "abc"
// makes "x + 2" evaluate to 2.
double number_or_zero(const std::optional<std::string>& value) {
  if (!value) return 0.0;
  return parse_double(*value).value_or(0.0);
}

// Shared by both variable sources, which differ just in the lookup they pass in. The symbol is
// tied to the map's own double; std::map keeps its elements at fixed addresses, so adding further
// entries would not move it, but erasing one would leave the symbol dangling.
template <class Lookup>
void bind_variables(QuillomatExpressionSymbolTable& symbols, expression_variables& variables,
                    Lookup lookup) {
  for (auto& [name, storage] : variables) {
    const std::optional<std::string> value = lookup(name);
    // A name without a variable stays unknown, so that plain words are no calculation.
    if (!value) continue;
    storage = number_or_zero(value);
    // A name the table would reject, or one it already holds, gets its value stored but no new
    // symbol.
    if (QuillomatExpressionSymbolTable::is_valid_symbol_name(name) && !symbols.symbol_exists(name))
      symbols.add_variable(name, storage);
  }
}

}  // namespace

// The result has the sign of x: acot(-1) is -pi/4, not 3*pi/4. Positive zero gives pi/2 through
// the infinite quotient.
double expression_acot(double x) { return std::atan(1.0 / x); }
// Finite for |x| > 1, for example acoth(2) = atanh(0.5), about 0.549. At 1 and -1 it is infinite,
// and between them NaN.
double expression_acoth(double x) { return std::atanh(1.0 / x); }
// Fractions are accepted and rounded down after the gamma function: fact(2.5) is floor(3.323) = 3.
// A double holds results up to fact(170); fact(171) overflows.
double expression_fact(double x) { return std::floor(std::tgamma(x + 1.0)); }
// lgamma_r yields the logarithm of the absolute value and hands the sign back separately, without
// the global signgam that lgamma writes. For -0.5 the sign is -1 and the logarithm about 1.2655,
// giving about -3.545.
double expression_gamma(double x) {
  int sign = 1;
  const double log_gamma = ::lgamma_r(x, &sign);
  return sign * std::exp(log_gamma);
}
double expression_int(double x) { return std::trunc(x); }
double expression_sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

std::unique_ptr<QuillomatExpressionParser> make_expression_parser() {
  return std::make_unique<QuillomatExpressionParser>();
}

std::unique_ptr<QuillomatExpressionSymbolTable> make_expression_symbol_table() {
  // Built once and copied: every evaluation gets a table of its own to bind variables in.
  static const QuillomatExpressionSymbolTable prototype = [] {
    QuillomatExpressionSymbolTable symbols;
    symbols.add_constant("pi", std::numbers::pi);
    symbols.add_constant("e", std::numbers::e);
    symbols.add_constant("inf", std::numeric_limits<double>::infinity());
    symbols.add_constant("true", 1.0);
    symbols.add_constant("yes", 1.0);
    symbols.add_constant("false", 0.0);
    symbols.add_constant("no", 0.0);
    symbols.add_function("acot", expression_acot);
    symbols.add_function("acoth", expression_acoth);
    // Poles and overflow are errors, not infinities.
    symbols.add_function("fact", expression_fact, true);
    symbols.add_function("gamma", expression_gamma, true);
    symbols.add_function("int", expression_int);
    symbols.add_function("sign", expression_sign);
    return symbols;
  }();
  return std::make_unique<QuillomatExpressionSymbolTable>(prototype);
}

// Numbers are tried before names, so characters the number scanner claims are not offered as a
// name.
expression_variables collect_expression_variables(std::string_view text,
                                                  const QuillomatExpressionSymbolTable& symbols) {
  expression_variables variables;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const std::size_t number = scan_expression_number(text, pos); number > 0) {
      pos += number;
    } else if (const std::size_t name = scan_expression_name(text, pos); name > 0) {
      const std::string_view candidate = text.substr(pos, name);
      // Constants and functions win over variables of the same name, since they are never
      // collected. A repeated name keeps its single entry.
      if (!symbols.symbol_exists(candidate)) variables.try_emplace(std::string(candidate), 0.0);
      pos += name;
    } else {
      // Operators, blanks and other bytes are skipped singly, which also guarantees that the loop
      // ends.
      ++pos;
    }
  }
  return variables;
}

void register_expression_variables(const QuillomatLangEvaluationContext& context,
                                   QuillomatExpressionSymbolTable& symbols,
                                   expression_variables& variables) {
  bind_variables(symbols, variables,
                 [&](std::string_view name) { return lookup_lang_variable(context, name); });
}

void register_quicksearch_expression_variables(const variable_map& source,
                                               QuillomatExpressionSymbolTable& symbols,
                                               expression_variables& variables) {
  bind_variables(symbols, variables, [&](std::string_view name) -> std::optional<std::string> {
    const auto it = source.find(variable_key_view(quicksearch_scope, name));
    if (it == source.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace internal

std::string evaluate_expression(std::string_view expression,
                                QuillomatLangEvaluationContext& context,
                                calculation_format format) {
  using namespace internal;
  std::string text(expression);
  if (text.empty()) {
    QLOG_WARN("unable to evaluate empty expression");
    return std::string(empty_expression_text);
  }
  // Measured on the raw text, before normalisation can change its length: 65536 bytes pass, 65537
  // are refused.
  if (text.size() > max_expression_length) {
    QLOG_WARN("math expression of {} bytes is above the limit of {} bytes", text.size(), max_expression_length);
    return fmt::format("unable to compile math expression of {} bytes, above the limit of {} bytes", text.size(),
                       max_expression_length);
  }
  normalize_expression(text);
  const auto parser = make_expression_parser();
  const auto symbols = make_expression_symbol_table();
  expression_variables variables = collect_expression_variables(text, *symbols);
  register_expression_variables(context, *symbols, variables);
  QuillomatExpression compiled;
  compiled.register_symbol_table(*symbols);
  // Must run before compile, which should see the bare expression. With "1/3:2" the text becomes
  // "1/3", the format "{:.2f}" and the result "0.33".
  const std::string custom_format = extract_format_string(text);
  // A suffix in the text overrides the format the caller asked for.
  if (!custom_format.empty()) format = calculation_format::custom;
  if (!parser->compile(text, compiled)) {
    const std::string_view message = without_code(parser->error());
    QLOG_WARN("unable to compile a math expression of {} bytes, {}", text.size(), message);
    QLOG_DEBUG("math expression '{}'", text);
    return fmt::format("unable to compile math expression '{}', {}", text, message);
  }
  double value = 0.0;
  std::string error;
  if (!compiled.evaluate(value, error)) {
    const std::string_view message = without_code(error);
    QLOG_WARN("unable to evaluate a math expression of {} bytes, {}", text.size(), message);
    QLOG_DEBUG("math expression '{}'", text);
    return fmt::format("unable to evaluate math expression '{}', {}", text, message);
  }
  return format_calculation_result(value, format, custom_format);
}

// Takes no precision suffix: the text goes to the compiler as normalised, since the result is a
// plain double.
double evaluate_expression(const variable_map& variables, std::string_view expression) {
  using namespace internal;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  std::string text(expression);
  if (text.empty()) {
    QLOG_WARN("unable to evaluate empty expression");
    return nan;
  }
  if (text.size() > max_expression_length) {
    QLOG_WARN("math expression of {} bytes is above the limit of {} bytes", text.size(), max_expression_length);
    return nan;
  }
  normalize_expression(text);
  const auto parser = make_expression_parser();
  const auto symbols = make_expression_symbol_table();
  expression_variables bound = collect_expression_variables(text, *symbols);
  register_quicksearch_expression_variables(variables, *symbols, bound);
  // Declared after the symbols and the bound values, so it is destroyed before them.
  QuillomatExpression compiled;
  compiled.register_symbol_table(*symbols);
  if (!parser->compile(text, compiled)) {
    QLOG_WARN("unable to compile a math expression of {} bytes, {}", text.size(), without_code(parser->error()));
    QLOG_DEBUG("math expression '{}'", text);
    return nan;
  }
  double value = 0.0;
  std::string error;
  if (!compiled.evaluate(value, error)) {
    QLOG_WARN("unable to evaluate a math expression of {} bytes, {}", text.size(), without_code(error));
    QLOG_DEBUG("math expression '{}'", text);
    return nan;
  }
  return value;
}

// With an empty map no name can be bound, so an expression may use just the built-in constants and
// functions; any other name ends in NaN.
double evaluate_expression(std::string_view expression) {
  static const variable_map no_variables;
  return evaluate_expression(no_variables, expression);
}

}  // namespace quillomat
