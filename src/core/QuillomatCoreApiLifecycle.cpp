// The life-cycle exports.

#include "core/QuillomatCoreApi.h"
#include "quillomat/quillomat.h"

using namespace quillomat::internal;

extern "C" {

QUILLOMAT_API int set_quillomat_base_dirs(const char*) { return not_available("set_quillomat_base_dirs"), -1; }
QUILLOMAT_API int reset_quillomat_base_dirs(const char*) { return not_available("reset_quillomat_base_dirs"), -1; }
QUILLOMAT_API int set_quillomat_base_dirs_without_synced_dirs(const char*) {
  return not_available("set_quillomat_base_dirs_without_synced_dirs"), -1;
}
QUILLOMAT_API void shut_down_quillomat(void) { not_available("shut_down_quillomat"); }
QUILLOMAT_API int get_quillomat_is_initialized(void) { return is_initialized() ? 1 : 0; }
QUILLOMAT_API int is_quillomat_base_directory(const char*) { return not_available("is_quillomat_base_directory"), 0; }
QUILLOMAT_API size_t get_quillomat_cache_directory(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return not_available("get_quillomat_cache_directory"); });
}
QUILLOMAT_API int flush_quillomat_expansion_stats(void) { return not_available("flush_quillomat_expansion_stats"), 0; }

}  // extern "C"
