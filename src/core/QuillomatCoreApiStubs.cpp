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

QUILLOMAT_STATUS_STUB(delete_all_local_settings, 0, (void))
QUILLOMAT_STATUS_STUB(update_local_quillomat_host, -1, (const char*))
QUILLOMAT_STATUS_STUB(save_blob_data, 0, (const void*, size_t, char*))
QUILLOMAT_STATUS_STUB(set_rule_formatted_expansion, 0, (const char*, const void*, size_t))
QUILLOMAT_STATUS_STUB(save_context_variables, 0, (const char*, bool))
QUILLOMAT_STATUS_STUB(create_search_context, -1, (const char*, const char*, char*))

QUILLOMAT_COUNT_STUB(int64_t, count_quillomat_hosts, -1, (void))
QUILLOMAT_COUNT_STUB(int64_t, count_quillomat_sets, -1, (bool))
QUILLOMAT_COUNT_STUB(int64_t, count_quillomat_subscriptions, -1, (bool))
QUILLOMAT_COUNT_STUB(int64_t, count_quillomat_set_rules, -1, (const char*, const char*, bool))
QUILLOMAT_COUNT_STUB(size_t, get_blob_data_size, 0, (const char*))
QUILLOMAT_COUNT_STUB(size_t, get_expansion_data_size, 0, (const char*))
QUILLOMAT_COUNT_STUB(size_t, get_blob_data, 0, (const char*, void*, size_t))
QUILLOMAT_COUNT_STUB(size_t, get_expansion_data, 0, (const char*, void*, size_t, char*))

QUILLOMAT_TEXT_STUB(get_all_quillomat_hosts, (char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_quillomat_host, (const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_all_quillomat_sets, (const char*, bool, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_all_quillomat_set_rules,
                    (const char*, const char*, bool, int32_t, int32_t, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_all_quillomat_subscriptions, (bool, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_all_quillomat_data_extensions, (char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_quillomat_data_extension, (const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_quillomat_rule_details, (const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_abbreviation, (const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_model_data_for_uuid, (const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_model_data_for_uuids, (const char* const*, size_t, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_quillomat_model_metadata, (char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_quillomat_expansion_stats, (char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_all_local_settings, (char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_local_setting, (const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(get_search_result, (const char*, const char*, char* buf, size_t size))
QUILLOMAT_TEXT_STUB(handle_command, (const char*, char* buf, size_t size))

}  // extern "C"
