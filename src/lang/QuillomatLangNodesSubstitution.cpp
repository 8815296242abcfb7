// Evaluation of the functions that rewrite a subject text.

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodesFunctions.h"

namespace quillomat::internal {

QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatReplace)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatRegex)
QUILLOMAT_LANG_PENDING_EVALUATION(QuillomatExtract)

}  // namespace quillomat::internal
