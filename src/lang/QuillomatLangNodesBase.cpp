#include "lang/QuillomatLangNodesBase.h"

#include "lang/QuillomatLangContext.h"

namespace quillomat {

bool QuillomatLangNode::can_evaluate(const QuillomatLangEvaluationContext&) const { return true; }

bool QuillomatLangNode::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform);
}

namespace internal {

QuillomatLangLiteral::QuillomatLangLiteral(std::string text) : text(std::move(text)) {}

std::string QuillomatLangLiteral::to_text() const { return text; }

QuillomatLangEvaluationResult QuillomatLangLiteral::evaluate(
    QuillomatLangEvaluationContext& context) const {
  context.output_position += text.size();
  return {context.uuid, text};
}

QuillomatLangEvaluationResult QuillomatLangLiteral::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return evaluate(context);
}

QuillomatLangSequence::QuillomatLangSequence(lang_node_list nodes) : nodes(std::move(nodes)) {}

bool QuillomatLangSequence::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  for (const auto& node : nodes)
    if (node && !node->can_evaluate(context)) return false;
  return true;
}

std::string QuillomatLangSequence::to_text() const {
  std::string text;
  for (const auto& node : nodes)
    if (node) text += node->to_text();
  return text;
}

QuillomatLangEvaluationResult QuillomatLangSequence::evaluate(
    QuillomatLangEvaluationContext& context) const {
  QuillomatLangEvaluationResult result{context.uuid, {}};
  for (const auto& node : nodes)
    if (node) result.text += node->evaluate(context).text;
  return result;
}

QuillomatLangEvaluationResult QuillomatLangSequence::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  QuillomatLangEvaluationResult result{context.uuid, {}};
  for (const auto& node : nodes) {
    if (!node) continue;
    if (context.preview && node->can_evaluate(context))
      result.text += node->evaluate(context).text;
    else
      result.text += node->to_unevaluated_text(context).text;
  }
  return result;
}

bool QuillomatLangSequence::is_valid_for(std::uint8_t platform) const {
  if (!is_valid_lang_platform(platform)) return false;
  for (const auto& node : nodes)
    if (!is_absent_or_valid_for(node, platform)) return false;
  return true;
}

}  // namespace internal
}  // namespace quillomat
