#include "lang/QuillomatLangNodesFunctions.h"

#include "lang/QuillomatLangContext.h"

namespace quillomat::internal {

namespace {

std::string function_text(std::string_view name, const lang_node_ptr& argument) {
  std::string text = "{/";
  text += name;
  if (argument) {
    const std::string argument_text = argument->to_text();
    if (!argument_text.empty()) {
      text += ' ';
      text += argument_text;
    }
  }
  text += '}';
  return text;
}

}  // namespace

#define QUILLOMAT_LANG_FUNCTION_MODEL(Class)                                             \
  Class::Class(lang_node_ptr argument) : argument(std::move(argument)) {}                \
  bool Class::can_evaluate(const QuillomatLangEvaluationContext& context) const {        \
    return argument && argument->can_evaluate(context);                                  \
  }                                                                                      \
  std::string Class::to_text() const { return function_text(marker_name, argument); }    \
  bool Class::is_valid_for(std::uint8_t platform) const {                                \
    return is_valid_lang_platform(platform) && is_absent_or_valid_for(argument, platform); \
  }

QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatLowercase)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatUppercase)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatCapital)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatDecodeHtml)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatEncodeHtml)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatLength)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatMid)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatRepeat)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatUnicode)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatSort)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatAny)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatIndex)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatList)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatCount)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatChoose)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatCase)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatReplace)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatRegex)
QUILLOMAT_LANG_FUNCTION_MODEL(QuillomatExtract)

#undef QUILLOMAT_LANG_FUNCTION_MODEL

QuillomatLeftRight::QuillomatLeftRight(lang_node_ptr argument, bool is_left)
    : argument(std::move(argument)), is_left(is_left) {}
bool QuillomatLeftRight::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return argument && argument->can_evaluate(context);
}
std::string QuillomatLeftRight::to_text() const { return function_text(marker_name(), argument); }
bool QuillomatLeftRight::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform) && is_absent_or_valid_for(argument, platform);
}

}  // namespace quillomat::internal
