#pragma once
// Host actions (left to the host as markers), nested abbreviations and variables.

#include <string>

#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

class QuillomatCursorPosition final : public QuillomatLangNode {
 public:
  QuillomatCursorPosition() = default;
  QUILLOMAT_LANG_NODE_SLOTS
};

class QuillomatClipboard final : public QuillomatLangNode {
 public:
  explicit QuillomatClipboard(std::string clipboard_name);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;

  std::string clipboard_name;  // "general", "find" or "drag"
};

class QuillomatPasteClipboard final : public QuillomatLangNode {
 public:
  QuillomatPasteClipboard() = default;
  QUILLOMAT_LANG_NODE_SLOTS
};

class QuillomatKeyStroke final : public QuillomatLangNode {
 public:
  explicit QuillomatKeyStroke(std::string text);
  QUILLOMAT_LANG_NODE_SLOTS
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // the whole marker
};

class QuillomatDelay final : public QuillomatLangNode {
 public:
  explicit QuillomatDelay(std::string text);
  QUILLOMAT_LANG_NODE_SLOTS
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // the whole marker
};

class QuillomatNestedAbbreviation final : public QuillomatLangNode {
 public:
  explicit QuillomatNestedAbbreviation(std::string abbreviation);
  QUILLOMAT_LANG_NODE_SLOTS

  std::string abbreviation;
};

class QuillomatInlineScript final : public QuillomatLangNode {
 public:
  QuillomatInlineScript(std::string lang, std::string code);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string lang;  // the language name
  std::string code;
};

class QuillomatAssetInclude final : public QuillomatLangNode {
 public:
  explicit QuillomatAssetInclude(std::string path);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string path;
};

class QuillomatVariableEvaluation final : public QuillomatLangNode {
 public:
  explicit QuillomatVariableEvaluation(std::string variable_name);
  QUILLOMAT_LANG_NODE_SLOTS

  std::string variable_name;
};

class QuillomatVariableAssignment final : public QuillomatLangNode {
 public:
  QuillomatVariableAssignment(std::string variable_name, lang_node_ptr argument);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string variable_name;
  lang_node_ptr argument;
};

}  // namespace quillomat::internal
