// Any text as a calculation: the value alone, with quick-search variables, and as a template
// calculation with variables; the value in every result format. A number, NaN or a warning
// text, never a crash, a hang or an exception.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "lang/QuillomatExpression.h"
#include "lang/QuillomatLangContext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat;
  using namespace quillomat::internal;
  fuzz::silence_log();
  const std::string_view text = fuzz::as_text(data, size);

  const double value = evaluate_expression(text);
  for (std::uint8_t format = 0; format <= 12; ++format)
    (void)format_calculation_result(value, static_cast<calculation_format>(format), "{:.3f}");

  static const variable_map quicksearch = [] {
    variable_map variables;
    variables.insert_or_assign(variable_key("quicksearch", "x"), "2.5");
    variables.insert_or_assign(variable_key("quicksearch", "n"), "not a number");
    return variables;
  }();
  (void)evaluate_expression(quicksearch, text);

  QuillomatLangEvaluationContext context;
  for (const auto& entry : predefined_variable_names()) context.initial_variables.insert(entry);
  context.initial_variables.insert_or_assign(variable_key(expansion_scope, "x"), "2.5");
  context.initial_variables.insert_or_assign(variable_key(expansion_scope, "total"), "1e308");
  const calculation_format format = static_cast<calculation_format>(size % 12);
  (void)evaluate_expression(text, context, format);
  return 0;
}
