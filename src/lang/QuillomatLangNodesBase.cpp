#include "lang/QuillomatLangNodesBase.h"

#include <fmt/format.h>

#include "foundation/Logger.h"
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

namespace {

// The children's texts joined, up to the limit: the child that would go above it and those
// after it are left out, with what they recorded.
template <typename Produce>
std::string joined_within_limit(QuillomatLangEvaluationContext& context, const lang_node_list& nodes,
                                Produce produce) {
  std::string out;
  for (const auto& node : nodes) {
    if (!node) continue;
    if (lang_evaluation_stopped()) break;
    const std::uint64_t start = context.output_position;
    const std::size_t first_record = context.unevaluated_positions.size();
    std::string text = produce(*node);
    // A cut text would be a wrong answer to whatever reads it: the evaluation ends instead.
    if (text.size() > max_lang_text_size - out.size()) {
      stop_lang_evaluation(fmt::format("the template output is above the limit of {} bytes", max_lang_text_size));
      auto& records = context.unevaluated_positions;
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(first_record), records.end());
      context.output_position = start;
      break;
    }
    if (!charge_lang_evaluation(text.size())) break;
    out += text;
  }
  return out;
}

}  // namespace

QuillomatLangEvaluationResult QuillomatLangSequence::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return {context.uuid, joined_within_limit(context, nodes, [&](const QuillomatLangNode& node) {
            return node.evaluate(context).text;
          })};
}

QuillomatLangEvaluationResult QuillomatLangSequence::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return {context.uuid, joined_within_limit(context, nodes, [&](const QuillomatLangNode& node) {
            if (context.preview && node.can_evaluate(context)) return node.evaluate(context).text;
            return node.to_unevaluated_text(context).text;
          })};
}

bool QuillomatLangSequence::is_valid_for(std::uint8_t platform) const {
  if (!is_valid_lang_platform(platform)) return false;
  for (const auto& node : nodes)
    if (!is_absent_or_valid_for(node, platform)) return false;
  return true;
}

}  // namespace internal
}  // namespace quillomat
