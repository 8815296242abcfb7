// The life-cycle exports.

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreLifecycle.h"
#include "quillomat/quillomat.h"

using namespace quillomat::internal;

extern "C" {

QUILLOMAT_API int set_quillomat_base_dirs(const char* local_dir) {
  return status_export([&] { return quillomat::set_base_dirs(text_arg(local_dir), false, false); });
}

QUILLOMAT_API int reset_quillomat_base_dirs(const char* local_dir) {
  return status_export([&] { return quillomat::set_base_dirs(text_arg(local_dir), true, false); });
}

QUILLOMAT_API int set_quillomat_base_dirs_without_synced_dirs(const char* local_dir) {
  return status_export([&] { return quillomat::set_base_dirs(text_arg(local_dir), false, true); });
}

QUILLOMAT_API void shut_down_quillomat(void) {
  status_export([] {
    quillomat::shut_down();
    return 0;
  });
}

QUILLOMAT_API int get_quillomat_is_initialized(void) { return is_initialized() ? 1 : 0; }

QUILLOMAT_API int is_quillomat_base_directory(const char* path) {
  return status_export([&] { return is_base_directory(text_arg(path)); });
}

QUILLOMAT_API size_t get_quillomat_cache_directory(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return get_cache_directory(); });
}

QUILLOMAT_API int flush_quillomat_expansion_stats(void) {
  return status_export([] { return quillomat::flush_expansion_stats() ? 1 : 0; });
}

}  // extern "C"
