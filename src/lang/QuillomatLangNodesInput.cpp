#include "lang/QuillomatLangNodesInput.h"

#include "foundation/StringUtils.h"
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

namespace {

// A form part left for the host: its byte range is recorded and it is counted.
QuillomatLangEvaluationResult record_form_marker(QuillomatLangEvaluationContext& context,
                                                 std::uint64_t start, std::string marker) {
  context.output_position = start + marker.size();
  record_unevaluated_range(context, start, context.output_position);
  ++context.unevaluated_interactive_count;
  return {context.uuid, std::move(marker)};
}

// "{{", the variable and "=" when there is one, "?" and the label.
std::string field_head(std::string_view variable_name, std::string_view label_name) {
  std::string marker = "{{";
  if (!variable_name.empty()) {
    marker += variable_name;
    marker += '=';
  }
  marker += '?';
  marker += label_name;
  return marker;
}

// The default part "<", the evaluated default, ">", and the closing "}}", then the marker is
// recorded. The default sees the output position at its place inside the marker.
QuillomatLangEvaluationResult finish_field_marker(QuillomatLangEvaluationContext& context,
                                                  std::uint64_t start, std::string marker,
                                                  const QuillomatLangNode* default_value) {
  if (default_value) {
    marker += '<';
    context.output_position = start + marker.size();
    marker += default_value->evaluate(context).text;
    marker += '>';
  }
  marker += "}}";
  return record_form_marker(context, start, std::move(marker));
}

// The entry goes to the variable when the field names one, else into the output.
QuillomatLangEvaluationResult field_entry(QuillomatLangEvaluationContext& context,
                                          std::string_view variable_name, std::string entry) {
  if (!variable_name.empty()) {
    upsert_variable_value(context, variable_name, std::move(entry));
    return {context.uuid, {}};
  }
  context.output_position += entry.size();
  return {context.uuid, std::move(entry)};
}

QuillomatLangEvaluationResult no_output(const QuillomatLangEvaluationContext& context) {
  return {context.uuid, {}};
}

}  // namespace

QuillomatLangEvaluationResult QuillomatInputFieldText::evaluate(
    QuillomatLangEvaluationContext& context) const {
  register_input_field(context, label_name);
  auto value = lookup_input_field_value(context, label_name);
  if (!value) return to_unevaluated_text(context);
  return field_entry(context, variable_name, std::move(*value));
}
QuillomatLangEvaluationResult QuillomatInputFieldText::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  register_input_field(context, label_name);
  const std::uint64_t start = context.output_position;
  std::string marker = field_head(variable_name, label_name);
  if (!number_of_lines.empty() && number_of_lines != "1") marker += "//#" + number_of_lines;
  if (!options_text.empty()) marker += "(" + options_text + ")";
  return finish_field_marker(context, start, std::move(marker), default_value.get());
}

QuillomatLangEvaluationResult QuillomatInputFieldOption::evaluate(
    QuillomatLangEvaluationContext& context) const {
  register_input_field(context, label_name);
  const auto value = lookup_input_field_value(context, label_name);
  if (!value) return to_unevaluated_text(context);
  return field_entry(context, variable_name, *value == "1" ? selected_value : unselected_value);
}
QuillomatLangEvaluationResult QuillomatInputFieldOption::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  register_input_field(context, label_name);
  const std::uint64_t start = context.output_position;
  std::string marker = field_head(variable_name, label_name);
  marker += "(1:" + selected_value + "|0:" + unselected_value + ")";
  return finish_field_marker(context, start, std::move(marker),
                             use_default_value ? default_value.get() : nullptr);
}

QuillomatLangEvaluationResult QuillomatInputFieldAlternatives::evaluate(
    QuillomatLangEvaluationContext& context) const {
  register_input_field(context, label_name);
  auto value = lookup_input_field_value(context, label_name);
  if (!value) return to_unevaluated_text(context);
  std::string entry = std::move(*value);
  for (const auto& choice : choices) {
    if (choice.choice == entry) {
      entry = choice.output_value;
      break;
    }
  }
  return field_entry(context, variable_name, std::move(entry));
}
QuillomatLangEvaluationResult QuillomatInputFieldAlternatives::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  register_input_field(context, label_name);
  const std::uint64_t start = context.output_position;
  std::string marker = field_head(variable_name, label_name);
  marker += '(';
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) marker += '|';
    marker += escape_marker_separators(choices[i].choice);
    if (choices[i].output_value != choices[i].choice) {
      marker += ':';
      marker += escape_marker_separators(choices[i].output_value);
    }
  }
  if (is_combobox) {
    if (!choices.empty()) marker += '|';
    marker += "\u2026";
  }
  marker += ')';
  return finish_field_marker(context, start, std::move(marker),
                             use_default_value ? default_value.get() : nullptr);
}

QuillomatLangEvaluationResult QuillomatInputFieldSeparator::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return no_output(context);
}
QuillomatLangEvaluationResult QuillomatInputFieldSeparator::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return record_form_marker(context, context.output_position, to_text());
}

QuillomatLangEvaluationResult QuillomatInputFieldHeading::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return no_output(context);
}
QuillomatLangEvaluationResult QuillomatInputFieldHeading::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return record_form_marker(context, context.output_position, to_text());
}

QuillomatLangEvaluationResult QuillomatInputFieldDescription::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return no_output(context);
}
QuillomatLangEvaluationResult QuillomatInputFieldDescription::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return record_form_marker(context, context.output_position, to_text());
}

}  // namespace quillomat::internal
