#include "lang/QuillomatLangNodesCalculation.h"

#include "lang/QuillomatLangContext.h"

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

QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatCalculation)

}  // namespace quillomat::internal
