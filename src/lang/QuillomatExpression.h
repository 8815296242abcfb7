#pragma once
// Calculations: the value of an arithmetic expression, as text in one of the result formats
// (templates) or as a double (the quick search).
//
// An evaluation normalises the text (Unicode operators, function aliases, round with places,
// hexadecimal literals), binds the variables it names, compiles and evaluates it. A name that
// is no constant, function or known variable is an error; a known variable whose value is no
// number counts as 0. Parser, symbol table and expression are made anew for every call.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lang/QuillomatExpressionEngine.h"
#include "model/QuillomatModelVariableMap.h"

namespace quillomat {

struct QuillomatLangEvaluationContext;

enum class calculation_format : std::uint8_t {
  none = 0,  // as general
  general = 1,
  integer = 2,
  fixed2 = 3,
  fixed3 = 4,
  fixed6 = 5,
  scientific3 = 6,
  scientific6 = 7,
  binary = 8,
  hexadecimal = 9,
  roman = 10,
  custom = 11,  // the format that a precision suffix such as ":2" asks for
};

// Longer expressions are refused before any work: a template can build one of many MiB (a
// repeat inside a calculation), and scanning, compiling and evaluating it would hold the host.
inline constexpr std::size_t max_expression_length = 64 * 1024;

// The result text, or the warning text of an empty expression, of one longer than
// max_expression_length or of one that does not compile or evaluate. A precision suffix (":N" at the end) makes the format custom.
std::string evaluate_expression(std::string_view expression,
                                QuillomatLangEvaluationContext& context,
                                calculation_format format);
// The value, with the variables of scope "quicksearch"; a quiet NaN for an empty expression,
// one longer than max_expression_length or one that does not compile or evaluate.
double evaluate_expression(const variable_map& variables, std::string_view expression);
// The same without variables.
double evaluate_expression(std::string_view expression);

namespace internal {

// Identifier -> the storage its symbol is bound to; lives until the expression is evaluated.
using expression_variables = std::map<std::string, double, std::less<>>;

// Unicode operators to ASCII, the aliases (log is log10, ld log2, ln log, arcsin asin ...)
// on whole names, round(x, n) to roundn(x, n), hexadecimal literals ("0xff", "$FF") to
// decimal ("255.000000").
void normalize_expression(std::string& text);

std::unique_ptr<QuillomatExpressionParser> make_expression_parser();
// The constants pi, e, inf, true, yes, false, no and the functions acot, acoth, fact, gamma,
// int and sign.
std::unique_ptr<QuillomatExpressionSymbolTable> make_expression_symbol_table();

// Every name of the text that the table does not know, with the value 0.
expression_variables collect_expression_variables(std::string_view text,
                                                  const QuillomatExpressionSymbolTable& symbols);
// Binds each name that names a template variable ("predefined", then "expansion"), with its
// value when that is a number and 0 otherwise. Names without a variable stay unbound.
void register_expression_variables(const QuillomatLangEvaluationContext& context,
                                   QuillomatExpressionSymbolTable& symbols,
                                   expression_variables& variables);
// The same with the variables of scope "quicksearch".
void register_quicksearch_expression_variables(const variable_map& source,
                                               QuillomatExpressionSymbolTable& symbols,
                                               expression_variables& variables);

// The custom format of a precision suffix (":2" gives "{:.2f}"), cutting the suffix off;
// empty when there is none. The colon of a conditional "c ? a : b" is no suffix.
std::string extract_format_string(std::string& text);

// Empty when the format gives nothing: a value outside the 32-bit range (or NaN) in the
// integer, binary, hexadecimal and Roman formats, Roman outside 1..3999, a format above 11.
std::string format_calculation_result(double value, calculation_format format,
                                      std::string_view custom_format = {});
// "" for 0 and above 11, else "General", "Integer", ..., "Custom".
std::string_view calculation_format_name(calculation_format format);
// Empty below 1 and above 3999.
std::string to_roman_numeral(std::int32_t value);

double expression_acot(double x);
double expression_acoth(double x);
double expression_fact(double x);   // floor of gamma(x + 1)
double expression_gamma(double x);  // e to the log-gamma, with the sign of gamma
double expression_int(double x);    // truncated towards zero
double expression_sign(double x);   // 1, -1 or 0 (also for NaN)

}  // namespace internal
}  // namespace quillomat
