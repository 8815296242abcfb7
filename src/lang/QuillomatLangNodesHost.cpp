#include "lang/QuillomatLangNodesHost.h"

#include <algorithm>

#include "foundation/Logger.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNestedRules.h"
#include "lang/QuillomatLangNodesMarkers.h"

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

namespace {

// The host finds the marker through its recorded byte range and carries it out.
QuillomatLangEvaluationResult record_host_marker(QuillomatLangEvaluationContext& context,
                                                 std::string marker) {
  const std::uint64_t begin = context.output_position;
  context.output_position += marker.size();
  record_unevaluated_range(context, begin, context.output_position);
  return {context.uuid, std::move(marker)};
}

QuillomatLangEvaluationResult plain_output(QuillomatLangEvaluationContext& context,
                                           std::string text) {
  context.output_position += text.size();
  return {context.uuid, std::move(text)};
}

// Restores the rule and the cycle guard also when the expansion throws.
class nested_rule_scope {
 public:
  nested_rule_scope(QuillomatLangEvaluationContext& context, const interned_uuid& rule)
      : context_(context), outer_rule_(context.rule_uuid) {
    context_.rule_uuid = rule;
    context_.nested_rule_uuids.push_back(rule);
  }
  ~nested_rule_scope() {
    context_.nested_rule_uuids.pop_back();
    context_.rule_uuid = outer_rule_;
  }
  nested_rule_scope(const nested_rule_scope&) = delete;
  nested_rule_scope& operator=(const nested_rule_scope&) = delete;

 private:
  QuillomatLangEvaluationContext& context_;
  interned_uuid outer_rule_;
};

}  // namespace

QuillomatLangEvaluationResult QuillomatCursorPosition::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return record_host_marker(context, "{^}");
}
QuillomatLangEvaluationResult QuillomatCursorPosition::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return evaluate(context);
}

QuillomatLangEvaluationResult QuillomatClipboard::evaluate(
    QuillomatLangEvaluationContext& context) const {
  if (!context.preview) {
    if (auto value = lookup_clipboard_value(context, clipboard_name))
      return plain_output(context, std::move(*value));
  }
  return to_unevaluated_text(context);
}
QuillomatLangEvaluationResult QuillomatClipboard::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return record_host_marker(context, "{clip}");
}

QuillomatLangEvaluationResult QuillomatPasteClipboard::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return record_host_marker(context, "{paste}");
}
QuillomatLangEvaluationResult QuillomatPasteClipboard::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return evaluate(context);
}

QuillomatLangEvaluationResult QuillomatKeyStroke::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return record_host_marker(context, text);
}
QuillomatLangEvaluationResult QuillomatKeyStroke::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return evaluate(context);
}

QuillomatLangEvaluationResult QuillomatDelay::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return record_host_marker(context, text);
}
QuillomatLangEvaluationResult QuillomatDelay::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return evaluate(context);
}

QuillomatLangEvaluationResult QuillomatInlineScript::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return record_host_marker(context, to_text());
}
QuillomatLangEvaluationResult QuillomatInlineScript::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return evaluate(context);
}

QuillomatLangEvaluationResult QuillomatAssetInclude::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return record_host_marker(context, to_text());
}
QuillomatLangEvaluationResult QuillomatAssetInclude::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return evaluate(context);
}

QuillomatLangEvaluationResult QuillomatNestedAbbreviation::evaluate(
    QuillomatLangEvaluationContext& context) const {
  const std::uint64_t start = context.output_position;
  std::string text = to_text();
  const lang_nested_rule_service& rules = lang_nested_rules();
  const interned_uuid rule = rules.find_abbreviation(abbreviation, context.application_id);
  if (is_nil(rule)) {
    QLOG_DEBUG("abbreviation '{}' not found, using default", abbreviation);
  } else if (std::find(context.nested_rule_uuids.begin(), context.nested_rule_uuids.end(), rule) !=
             context.nested_rule_uuids.end()) {
    QLOG_WARN("already evaluated abbreviation '{}', using default", abbreviation);
  } else if (context.nested_rule_uuids.size() >= max_nested_rule_depth ||
             context.nested_expansion_count >= max_nested_expansions) {
    QLOG_WARN("too many nested abbreviations at '{}', using default", abbreviation);
  } else {
    ++context.nested_expansion_count;
    // The nested rule's markers are recorded at their offsets in the final output.
    context.output_position = start;
    nested_rule_scope scope(context, rule);
    text = rules.expand_nested_rule(abbreviation, context).text;
  }
  context.output_position = start + text.size();
  return {context.uuid, std::move(text)};
}
QuillomatLangEvaluationResult QuillomatNestedAbbreviation::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return plain_output(context, to_text());
}

QuillomatLangEvaluationResult QuillomatVariableEvaluation::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return plain_output(context, lookup_lang_variable(context, variable_name).value_or(""));
}
QuillomatLangEvaluationResult QuillomatVariableEvaluation::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return plain_output(context, to_text());
}

QuillomatLangEvaluationResult QuillomatVariableAssignment::evaluate(
    QuillomatLangEvaluationContext& context) const {
  const std::uint64_t start = context.output_position;
  const argument_markers markers(context);
  std::string value = argument ? argument->evaluate(context).text : std::string();
  // Markers of the value went into the variable, not into the output: their ranges would
  // point past the output or at what follows.
  markers.record_in_output(context, value, {});
  upsert_variable_value(context, variable_name, std::move(value));
  // The assignment itself produces nothing.
  context.output_position = start;
  return {context.uuid, {}};
}
QuillomatLangEvaluationResult QuillomatVariableAssignment::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  const std::uint64_t start = context.output_position;
  std::string text = "{{" + variable_name + "=";
  context.output_position = start + text.size();
  if (argument) text += argument->to_unevaluated_text(context).text;
  text += "}}";
  context.output_position = start + text.size();
  return {context.uuid, std::move(text)};
}

}  // namespace quillomat::internal
