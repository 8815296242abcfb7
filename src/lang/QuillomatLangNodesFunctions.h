#pragma once
// The template functions, written {/Name argument}. Each holds the parsed argument; the
// argument's pieces are split and parsed again when the function is evaluated.

#include <string_view>

#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

// A function that holds nothing but its argument.
#define QUILLOMAT_LANG_FUNCTION_CLASS(Class, name)                          \
  class Class final : public QuillomatLangNode {                            \
   public:                                                                  \
    static constexpr std::string_view marker_name = name;                   \
    explicit Class(lang_node_ptr argument);                                 \
    QUILLOMAT_LANG_NODE_SLOTS                                               \
    bool can_evaluate(const QuillomatLangEvaluationContext& context) const override; \
    bool is_valid_for(std::uint8_t platform) const override;                \
                                                                            \
    lang_node_ptr argument;                                                 \
  };

QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatLowercase, "Lowercase")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatUppercase, "Uppercase")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatCapital, "Capital")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatDecodeHtml, "DecodeHTML")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatEncodeHtml, "EncodeHTML")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatLength, "Length")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatMid, "Mid")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatRepeat, "Repeat")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatSort, "Sort")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatUnicode, "Unicode")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatCase, "Case")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatReplace, "Replace")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatRegex, "Regex")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatChoose, "Choose")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatCount, "Count")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatIndex, "Index")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatAny, "Any")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatList, "List")
QUILLOMAT_LANG_FUNCTION_CLASS(QuillomatExtract, "Extract")

#undef QUILLOMAT_LANG_FUNCTION_CLASS

// {/Left n|text} and {/Right n|text}.
class QuillomatLeftRight final : public QuillomatLangNode {
 public:
  QuillomatLeftRight(lang_node_ptr argument, bool is_left);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;
  std::string_view marker_name() const { return is_left ? "Left" : "Right"; }

  lang_node_ptr argument;
  bool is_left;
};

}  // namespace quillomat::internal
