#include "lang/QuillomatLangNodesCalculation.h"

#include "lang/QuillomatExpression.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodesMarkers.h"

namespace quillomat::internal {

QuillomatCalculation::QuillomatCalculation(std::string variable_name, lang_node_ptr argument)
    : variable_name(std::move(variable_name)), argument(std::move(argument)) {}

bool QuillomatCalculation::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return argument && argument->can_evaluate(context);
}

std::string QuillomatCalculation::to_text() const {
  const std::string expression = argument ? argument->to_text() : std::string();
  if (variable_name.empty()) return "{{#" + expression + "}}";
  return "{{" + variable_name + "=#" + expression + "}}";
}

bool QuillomatCalculation::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform) && is_absent_or_valid_for(argument, platform);
}

// The expression is the argument's output; a named calculation stores its result (or its
// error text) and prints nothing.
QuillomatLangEvaluationResult QuillomatCalculation::evaluate(
    QuillomatLangEvaluationContext& context) const {
  const std::uint64_t start = context.output_position;
  const argument_markers markers(context);
  const std::string expression = argument ? argument->evaluate(context).text : std::string();
  std::string result = evaluate_expression(expression, context, calculation_format::none);
  if (!variable_name.empty()) {
    upsert_variable_value(context, variable_name, std::move(result));
    result.clear();
  }
  // The markers of the expression went into the calculation, not into the output.
  markers.record_in_output(context, expression, result);
  context.output_position = start + result.size();
  return {context.uuid, std::move(result)};
}

QuillomatLangEvaluationResult QuillomatCalculation::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  const std::uint64_t start = context.output_position;
  std::string text = variable_name.empty() ? "{{#" : "{{" + variable_name + "=#";
  context.output_position = start + text.size();
  if (argument) text += argument->to_unevaluated_text(context).text;
  text += "}}";
  context.output_position = start + text.size();
  return {context.uuid, std::move(text)};
}

}  // namespace quillomat::internal
