// The template JSON form of every node class.

#include "lang/QuillomatLangNodes.h"

namespace quillomat::internal {

#define QUILLOMAT_LANG_PENDING_JSON(Class)                          \
  boost::json::value Class::to_json(boost::json::storage_ptr) const { \
    throw_lang_slot_unavailable(#Class, "to_json");                 \
  }

QUILLOMAT_LANG_PENDING_JSON(QuillomatLangLiteral)
QUILLOMAT_LANG_PENDING_JSON(QuillomatLangSequence)
QUILLOMAT_LANG_PENDING_JSON(QuillomatCursorPosition)
QUILLOMAT_LANG_PENDING_JSON(QuillomatClipboard)
QUILLOMAT_LANG_PENDING_JSON(QuillomatPasteClipboard)
QUILLOMAT_LANG_PENDING_JSON(QuillomatKeyStroke)
QUILLOMAT_LANG_PENDING_JSON(QuillomatDelay)
QUILLOMAT_LANG_PENDING_JSON(QuillomatNestedAbbreviation)
QUILLOMAT_LANG_PENDING_JSON(QuillomatCalculation)
QUILLOMAT_LANG_PENDING_JSON(QuillomatRefDate)
QUILLOMAT_LANG_PENDING_JSON(QuillomatICURefDate)
QUILLOMAT_LANG_PENDING_JSON(QuillomatTimeZone)
QUILLOMAT_LANG_PENDING_JSON(QuillomatLowercase)
QUILLOMAT_LANG_PENDING_JSON(QuillomatUppercase)
QUILLOMAT_LANG_PENDING_JSON(QuillomatCapital)
QUILLOMAT_LANG_PENDING_JSON(QuillomatDecodeHtml)
QUILLOMAT_LANG_PENDING_JSON(QuillomatEncodeHtml)
QUILLOMAT_LANG_PENDING_JSON(QuillomatLength)
QUILLOMAT_LANG_PENDING_JSON(QuillomatLeftRight)
QUILLOMAT_LANG_PENDING_JSON(QuillomatMid)
QUILLOMAT_LANG_PENDING_JSON(QuillomatRepeat)
QUILLOMAT_LANG_PENDING_JSON(QuillomatUnicode)
QUILLOMAT_LANG_PENDING_JSON(QuillomatSort)
QUILLOMAT_LANG_PENDING_JSON(QuillomatAny)
QUILLOMAT_LANG_PENDING_JSON(QuillomatIndex)
QUILLOMAT_LANG_PENDING_JSON(QuillomatList)
QUILLOMAT_LANG_PENDING_JSON(QuillomatCount)
QUILLOMAT_LANG_PENDING_JSON(QuillomatChoose)
QUILLOMAT_LANG_PENDING_JSON(QuillomatCase)
QUILLOMAT_LANG_PENDING_JSON(QuillomatReplace)
QUILLOMAT_LANG_PENDING_JSON(QuillomatRegex)
QUILLOMAT_LANG_PENDING_JSON(QuillomatExtract)
QUILLOMAT_LANG_PENDING_JSON(QuillomatVariableEvaluation)
QUILLOMAT_LANG_PENDING_JSON(QuillomatVariableAssignment)
QUILLOMAT_LANG_PENDING_JSON(QuillomatInputFieldText)
QUILLOMAT_LANG_PENDING_JSON(QuillomatInputFieldSeparator)
QUILLOMAT_LANG_PENDING_JSON(QuillomatInputFieldHeading)
QUILLOMAT_LANG_PENDING_JSON(QuillomatInputFieldDescription)
QUILLOMAT_LANG_PENDING_JSON(QuillomatInputFieldOption)
QUILLOMAT_LANG_PENDING_JSON(QuillomatInputFieldAlternatives)
QUILLOMAT_LANG_PENDING_JSON(QuillomatInlineScript)
QUILLOMAT_LANG_PENDING_JSON(QuillomatAssetInclude)
QUILLOMAT_LANG_PENDING_JSON(QuillomatLangDateBundle)
QUILLOMAT_LANG_PENDING_JSON(QuillomatLangCodeBundle)

#undef QUILLOMAT_LANG_PENDING_JSON

}  // namespace quillomat::internal
