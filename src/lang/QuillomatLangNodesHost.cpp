#include "lang/QuillomatLangNodesHost.h"

#include "lang/QuillomatLangContext.h"

namespace quillomat::internal {

std::string QuillomatCursorPosition::to_text() const { return "{^}"; }

QuillomatClipboard::QuillomatClipboard(std::string clipboard_name)
    : clipboard_name(std::move(clipboard_name)) {}
bool QuillomatClipboard::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return !context.preview && lookup_clipboard_value(context, clipboard_name).has_value();
}
std::string QuillomatClipboard::to_text() const { return "{clip}"; }

std::string QuillomatPasteClipboard::to_text() const { return "{paste}"; }

QuillomatKeyStroke::QuillomatKeyStroke(std::string text) : text(std::move(text)) {}
std::string QuillomatKeyStroke::to_text() const { return text; }
bool QuillomatKeyStroke::is_valid_for(std::uint8_t platform) const {
  return is_valid_interactive_for(platform);
}

QuillomatDelay::QuillomatDelay(std::string text) : text(std::move(text)) {}
std::string QuillomatDelay::to_text() const { return text; }
bool QuillomatDelay::is_valid_for(std::uint8_t platform) const {
  return is_valid_interactive_for(platform);
}

QuillomatNestedAbbreviation::QuillomatNestedAbbreviation(std::string abbreviation)
    : abbreviation(std::move(abbreviation)) {}
std::string QuillomatNestedAbbreviation::to_text() const { return "{\"" + abbreviation + "\"}"; }

QuillomatInlineScript::QuillomatInlineScript(std::string lang, std::string code)
    : lang(std::move(lang)), code(std::move(code)) {}
bool QuillomatInlineScript::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return !context.preview;
}
std::string QuillomatInlineScript::to_text() const { return "{/" + lang + " " + code + "}"; }
bool QuillomatInlineScript::is_valid_for(std::uint8_t platform) const {
  return is_valid_external_for(platform);
}

QuillomatAssetInclude::QuillomatAssetInclude(std::string path) : path(std::move(path)) {}
bool QuillomatAssetInclude::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return !context.preview;
}
std::string QuillomatAssetInclude::to_text() const { return "{" + path + "}"; }
bool QuillomatAssetInclude::is_valid_for(std::uint8_t platform) const {
  return is_valid_external_for(platform);
}

QuillomatVariableEvaluation::QuillomatVariableEvaluation(std::string variable_name)
    : variable_name(std::move(variable_name)) {}
std::string QuillomatVariableEvaluation::to_text() const { return "{{" + variable_name + "}}"; }

QuillomatVariableAssignment::QuillomatVariableAssignment(std::string variable_name,
                                                         lang_node_ptr argument)
    : variable_name(std::move(variable_name)), argument(std::move(argument)) {}
bool QuillomatVariableAssignment::can_evaluate(
    const QuillomatLangEvaluationContext& context) const {
  return argument && argument->can_evaluate(context);
}
std::string QuillomatVariableAssignment::to_text() const {
  return "{{" + variable_name + "=" + (argument ? argument->to_text() : std::string()) + "}}";
}
bool QuillomatVariableAssignment::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform) && is_absent_or_valid_for(argument, platform);
}

QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatCursorPosition)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatClipboard)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatPasteClipboard)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatKeyStroke)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatDelay)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatNestedAbbreviation)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatInlineScript)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatAssetInclude)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatVariableEvaluation)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatVariableAssignment)

}  // namespace quillomat::internal
