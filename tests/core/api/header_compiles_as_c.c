/* Compiled as C11: the public header must be plain C. These wrappers call the library
   through the header's declarations and are driven by api_tests.cpp. */
#include "quillomat/quillomat.h"

#include <string.h>

int c_api_version(void) { return get_quillomat_api_version(); }

int c_buffer_sizes_sum(void) {
  return get_uuid_buffer_size() + get_sha_buffer_size() + get_mime_type_buffer_size();
}

int c_uuid_from_key(const char* key, char out[40]) {
  memset(out, 'x', 40);
  return create_uuid_from_key(key, out);
}
