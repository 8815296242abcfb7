/*
 * Declares the nodes for the parts of an input form: a text field, an option with two values, a
 * choice among alternatives, and the separator, heading and description that decorate the form.
 * The nodes are plain holders with public fields, filled by their constructors and read by
 * to_json, which writes them as template JSON. A null default has a meaning only in the text
 * field; the option and the alternatives hold a default node in every case and carry a separate
 * flag for its use.
 */
#pragma once
// Input-form parts: fields the host asks the user for, and form decoration.

#include <string>
#include <vector>

#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

class QuillomatInputFieldText final : public QuillomatLangNode {
 public:
  // Takes five strings in a row, so a swapped pair compiles without complaint. This form is for a
  // marker without a default and leaves default_value null.
  QuillomatInputFieldText(std::string text, std::string variable_name, std::string label_name,
                          std::string number_of_lines, std::string options_text);
  QuillomatInputFieldText(std::string text, std::string variable_name, std::string label_name,
                          std::string number_of_lines, std::string options_text,
                          lang_node_ptr default_value);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;           // the whole marker
  std::string variable_name;  // empty when the value goes to no variable
  std::string label_name;
  // Kept as text and converted only in to_json, where empty counts as 1 line and text that is no
  // number raises an exception.
  std::string number_of_lines;  // the digits after "//#", empty when absent
  // Not written to the node's JSON.
  std::string options_text;     // inside the parentheses, empty when absent
  lang_node_ptr default_value;  // none when the marker gives no default
};

class QuillomatInputFieldSeparator final : public QuillomatLangNode {
 public:
  QuillomatInputFieldSeparator() = default;
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;
};

class QuillomatInputFieldHeading final : public QuillomatLangNode {
 public:
  explicit QuillomatInputFieldHeading(std::string text);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // without its marker
};

class QuillomatInputFieldDescription final : public QuillomatLangNode {
 public:
  explicit QuillomatInputFieldDescription(std::string text);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // without its marker
};

// An empty variable_name is allowed and means that the value is assigned to no variable. The
// constructor takes the flag before the default node, the reverse of
// QuillomatInputFieldAlternatives.
class QuillomatInputFieldOption final : public QuillomatLangNode {
 public:
  // An absent default becomes an empty literal.
  QuillomatInputFieldOption(std::string text, std::string variable_name, std::string label_name,
                            std::string selected_value, std::string unselected_value,
                            bool use_default_value, lang_node_ptr default_value);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // the whole marker
  std::string variable_name;
  std::string label_name;
  std::string selected_value;
  std::string unselected_value;
  // Needed because default_value is never null here and so cannot show by itself whether a default
  // applies.
  bool use_default_value;
  lang_node_ptr default_value;  // always present
};

// Equal strings in both fields mean that the choice has no output value of its own; to_json then
// writes use_output_value as false.
struct QuillomatInputFieldChoice {
  std::string choice;
  std::string output_value;
  friend bool operator==(const QuillomatInputFieldChoice&, const QuillomatInputFieldChoice&) = default;
};

class QuillomatInputFieldAlternatives final : public QuillomatLangNode {
 public:
  // An absent default becomes an empty literal.
  QuillomatInputFieldAlternatives(std::string text, std::string variable_name,
                                  std::string label_name,
                                  std::vector<QuillomatInputFieldChoice> choices, bool is_combobox,
                                  std::string multiple_choice_separator, lang_node_ptr default_value,
                                  bool use_default_value);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // the whole marker
  std::string variable_name;
  std::string label_name;
  std::vector<QuillomatInputFieldChoice> choices;
  bool is_combobox;
  // Written to the JSON as it stands, although to_json gives allow_multiple_choice as false for
  // this node.
  std::string multiple_choice_separator;
  lang_node_ptr default_value;  // always present
  bool use_default_value;
};

}  // namespace quillomat::internal
