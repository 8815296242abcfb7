#include "lang/QuillomatLangNodesInput.h"

#include "lang/QuillomatLangContext.h"

namespace quillomat::internal {

namespace {

// Fields take their value on the second pass, once the host has supplied one.
bool can_evaluate_field(const QuillomatLangEvaluationContext& context, std::string_view label) {
  return !context.first_pass && lookup_input_field_value(context, label).has_value();
}

bool is_valid_field_for(std::uint8_t platform, const lang_node_ptr& default_value) {
  return is_valid_interactive_for(platform) && is_absent_or_valid_for(default_value, platform);
}

lang_node_ptr or_empty_literal(lang_node_ptr node) {
  return node ? std::move(node) : std::make_unique<QuillomatLangLiteral>(std::string());
}

}  // namespace

QuillomatInputFieldText::QuillomatInputFieldText(std::string text, std::string variable_name,
                                                 std::string label_name,
                                                 std::string number_of_lines,
                                                 std::string options_text)
    : QuillomatInputFieldText(std::move(text), std::move(variable_name), std::move(label_name),
                              std::move(number_of_lines), std::move(options_text), nullptr) {}
QuillomatInputFieldText::QuillomatInputFieldText(std::string text, std::string variable_name,
                                                 std::string label_name,
                                                 std::string number_of_lines,
                                                 std::string options_text,
                                                 lang_node_ptr default_value)
    : text(std::move(text)),
      variable_name(std::move(variable_name)),
      label_name(std::move(label_name)),
      number_of_lines(std::move(number_of_lines)),
      options_text(std::move(options_text)),
      default_value(std::move(default_value)) {}
bool QuillomatInputFieldText::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return can_evaluate_field(context, label_name);
}
std::string QuillomatInputFieldText::to_text() const { return text; }
bool QuillomatInputFieldText::is_valid_for(std::uint8_t platform) const {
  return is_valid_field_for(platform, default_value);
}

bool QuillomatInputFieldSeparator::can_evaluate(
    const QuillomatLangEvaluationContext& context) const {
  return !context.first_pass;
}
std::string QuillomatInputFieldSeparator::to_text() const { return "{{?--}}"; }
bool QuillomatInputFieldSeparator::is_valid_for(std::uint8_t platform) const {
  return is_valid_interactive_for(platform);
}

QuillomatInputFieldHeading::QuillomatInputFieldHeading(std::string text) : text(std::move(text)) {}
bool QuillomatInputFieldHeading::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return !context.first_pass;
}
std::string QuillomatInputFieldHeading::to_text() const { return "{{?*" + text + "*}}"; }
bool QuillomatInputFieldHeading::is_valid_for(std::uint8_t platform) const {
  return is_valid_interactive_for(platform);
}

QuillomatInputFieldDescription::QuillomatInputFieldDescription(std::string text)
    : text(std::move(text)) {}
bool QuillomatInputFieldDescription::can_evaluate(
    const QuillomatLangEvaluationContext& context) const {
  return !context.first_pass;
}
std::string QuillomatInputFieldDescription::to_text() const { return "{{?_" + text + "_}}"; }
bool QuillomatInputFieldDescription::is_valid_for(std::uint8_t platform) const {
  return is_valid_interactive_for(platform);
}

QuillomatInputFieldOption::QuillomatInputFieldOption(std::string text, std::string variable_name,
                                                     std::string label_name,
                                                     std::string selected_value,
                                                     std::string unselected_value,
                                                     bool use_default_value,
                                                     lang_node_ptr default_value)
    : text(std::move(text)),
      variable_name(std::move(variable_name)),
      label_name(std::move(label_name)),
      selected_value(std::move(selected_value)),
      unselected_value(std::move(unselected_value)),
      use_default_value(use_default_value),
      default_value(or_empty_literal(std::move(default_value))) {}
bool QuillomatInputFieldOption::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return can_evaluate_field(context, label_name);
}
std::string QuillomatInputFieldOption::to_text() const { return text; }
bool QuillomatInputFieldOption::is_valid_for(std::uint8_t platform) const {
  return is_valid_field_for(platform, default_value);
}

QuillomatInputFieldAlternatives::QuillomatInputFieldAlternatives(
    std::string text, std::string variable_name, std::string label_name,
    std::vector<QuillomatInputFieldChoice> choices, bool is_combobox,
    std::string multiple_choice_separator, lang_node_ptr default_value, bool use_default_value)
    : text(std::move(text)),
      variable_name(std::move(variable_name)),
      label_name(std::move(label_name)),
      choices(std::move(choices)),
      is_combobox(is_combobox),
      multiple_choice_separator(std::move(multiple_choice_separator)),
      default_value(or_empty_literal(std::move(default_value))),
      use_default_value(use_default_value) {}
bool QuillomatInputFieldAlternatives::can_evaluate(
    const QuillomatLangEvaluationContext& context) const {
  return can_evaluate_field(context, label_name);
}
std::string QuillomatInputFieldAlternatives::to_text() const { return text; }
bool QuillomatInputFieldAlternatives::is_valid_for(std::uint8_t platform) const {
  return is_valid_field_for(platform, default_value);
}

QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatInputFieldText)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatInputFieldSeparator)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatInputFieldHeading)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatInputFieldDescription)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatInputFieldOption)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatInputFieldAlternatives)

}  // namespace quillomat::internal
