#pragma once
// The calculation node: an arithmetic expression written as a template.

#include <string>

#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

class QuillomatCalculation final : public QuillomatLangNode {
 public:
  QuillomatCalculation(std::string variable_name, lang_node_ptr argument);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string variable_name;  // empty when the result is not stored
  lang_node_ptr argument;     // the expression
};

}  // namespace quillomat::internal
