// Exports whose feature this build does not include yet: each logs "{export} not available"
// and answers its family's failure, writing and holding nothing but its text. A feature that
// arrives replaces its lines here with its own export.

#include "core/QuillomatCoreApi.h"
#include "quillomat/quillomat.h"

namespace {

using quillomat::internal::copy_text_result;
using quillomat::internal::not_available;

}  // namespace

#define QUILLOMAT_STATUS_STUB(name, failure, params) \
  QUILLOMAT_API int name params {                    \
    not_available(#name);                            \
    return failure;                                  \
  }

#define QUILLOMAT_COUNT_STUB(type, name, failure, params) \
  QUILLOMAT_API type name params {                        \
    not_available(#name);                                 \
    return failure;                                       \
  }

// Text stubs: params name buf and size; the text goes out under the size protocol.
#define QUILLOMAT_TEXT_STUB(name, params)                                                       \
  QUILLOMAT_API size_t name params {                                                            \
    return quillomat::internal::sized_text_export(static_cast<char*>(buf), size,                \
                                                  [] { return not_available(#name); });         \
  }

extern "C" {


QUILLOMAT_TEXT_STUB(import_qset_file, (const char*, const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(export_qset_file, (const char*, const char*, const char*, char* buf, size_t size))

}  // extern "C"
