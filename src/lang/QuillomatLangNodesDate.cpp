#include "lang/QuillomatLangNodesDate.h"

#include "lang/QuillomatLangContext.h"

namespace quillomat::internal {

QuillomatRefDate::QuillomatRefDate(std::string format, std::string time_format,
                                   bool has_no_prefixed_zeros, std::int32_t difference)
    : format(std::move(format)),
      time_format(std::move(time_format)),
      has_no_prefixed_zeros(has_no_prefixed_zeros),
      difference(difference) {}
std::string QuillomatRefDate::to_text() const { return format; }

QuillomatICURefDate::QuillomatICURefDate(std::string format, std::string skeleton)
    : format(std::move(format)), skeleton(std::move(skeleton)) {}
std::string QuillomatICURefDate::to_text() const { return format; }

QuillomatTimeZone::QuillomatTimeZone(std::string format) : format(std::move(format)) {}
std::string QuillomatTimeZone::to_text() const { return format; }

QuillomatLangDateBundle::QuillomatLangDateBundle(std::string text, lang_node_ptr inner)
    : text(std::move(text)), inner(std::move(inner)) {}
bool QuillomatLangDateBundle::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return inner && inner->can_evaluate(context);
}
std::string QuillomatLangDateBundle::to_text() const { return text; }
bool QuillomatLangDateBundle::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform) && is_absent_or_valid_for(inner, platform);
}

QuillomatLangCodeBundle::QuillomatLangCodeBundle(std::string text, lang_node_ptr inner)
    : text(std::move(text)), inner(std::move(inner)) {}
bool QuillomatLangCodeBundle::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return inner && inner->can_evaluate(context);
}
std::string QuillomatLangCodeBundle::to_text() const { return text; }
bool QuillomatLangCodeBundle::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform) && is_absent_or_valid_for(inner, platform);
}

QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatRefDate)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatICURefDate)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatTimeZone)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatLangDateBundle)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatLangCodeBundle)

}  // namespace quillomat::internal
