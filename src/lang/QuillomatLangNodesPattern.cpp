// Evaluation of the functions that pick, count or collect matches.

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodesFunctions.h"

namespace quillomat::internal {

QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatAny)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatIndex)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatList)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatCount)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatChoose)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatCase)

}  // namespace quillomat::internal
