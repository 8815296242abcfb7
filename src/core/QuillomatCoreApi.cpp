// The exported C functions: thin wrappers that turn C arguments into texts, call the
// implementation and keep every exception inside the library.

#include "quillomat/quillomat.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "foundation/BoostUtilsUuid.h"

namespace {

constexpr int api_version = 4101;
constexpr int uuid_buffer_size = 40;
constexpr int sha_buffer_size = 80;
constexpr int mime_type_buffer_size = 256;

std::string_view text_arg(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Bounded copy that NUL-fills the rest of the fixed-size buffer.
void copy_fixed(char* out, std::string_view text, std::size_t size) {
  const std::size_t n = text.size() < size ? text.size() : size;
  std::memcpy(out, text.data(), n);
  if (n < size) std::memset(out + n, 0, size - n);
}

void report(const std::exception& e) { std::cerr << e.what() << std::endl; }

int write_uuid(const quillomat::interned_uuid& u, char* out) {
  const std::string text = quillomat::to_string(u);
  if (text.empty()) return -1;
  if (out) copy_fixed(out, text, uuid_buffer_size);
  return 0;
}

}  // namespace

extern "C" {

QUILLOMAT_API int get_quillomat_api_version(void) { return api_version; }
QUILLOMAT_API int get_uuid_buffer_size(void) { return uuid_buffer_size; }
QUILLOMAT_API int get_sha_buffer_size(void) { return sha_buffer_size; }
QUILLOMAT_API int get_mime_type_buffer_size(void) { return mime_type_buffer_size; }

QUILLOMAT_API int create_uuid(char* out) {
  try {
    return write_uuid(quillomat::random_uuid(), out);
  } catch (const std::exception& e) {
    report(e);
    return -2;
  }
}

QUILLOMAT_API int create_uuid_from_key(const char* key, char* out) {
  try {
    return write_uuid(quillomat::name_based_uuid(text_arg(key)), out);
  } catch (const std::exception& e) {
    report(e);
    return -2;
  }
}

}  // extern "C"
