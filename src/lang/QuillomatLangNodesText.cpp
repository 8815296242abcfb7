// Evaluation of the functions that transform or measure one text.

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodesFunctions.h"

namespace quillomat::internal {

QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatLowercase)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatUppercase)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatCapital)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatDecodeHtml)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatEncodeHtml)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatLength)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatLeftRight)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatMid)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatRepeat)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatUnicode)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatSort)

}  // namespace quillomat::internal
