/*
 * QuillomatCore C API.
 *
 * Texts are UTF-8 and NUL-terminated; a null text pointer is taken as the empty text.
 * Functions that return text take a buffer and its size, return the size needed including
 * the terminating NUL, and copy only when the buffer is present and large enough: ask with
 * a null buffer first, then fetch. Fixed-size outputs: UUIDs 40 bytes, digests 80 bytes,
 * MIME types 256 bytes (see the get_*_buffer_size functions).
 */
#ifndef QUILLOMAT_QUILLOMAT_H
#define QUILLOMAT_QUILLOMAT_H

#include <stddef.h>
#include <stdint.h>

#if defined(QUILLOMAT_BUILDING)
#define QUILLOMAT_API __attribute__((visibility("default")))
#else
#define QUILLOMAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this API: 4101. */
QUILLOMAT_API int get_quillomat_api_version(void);

/* Size of a UUID output buffer: 40 (36 characters, NUL-filled). */
QUILLOMAT_API int get_uuid_buffer_size(void);

/* Size of a digest output buffer: 80 ("sha256:" and 64 hex digits, NUL-filled). */
QUILLOMAT_API int get_sha_buffer_size(void);

/* Size of a MIME-type output buffer: 256. */
QUILLOMAT_API int get_mime_type_buffer_size(void);

/* Writes a new random version-4 UUID into out (40 bytes) when out is not null.
   Returns 0 when a UUID was produced, -1 otherwise, -2 on an internal error. */
QUILLOMAT_API int create_uuid(char* out);

/* Writes the name-based version-5 UUID of key (null = empty key) into out (40 bytes).
   Returns 0 when a UUID was produced, -1 otherwise, -2 on an internal error. */
QUILLOMAT_API int create_uuid_from_key(const char* key, char* out);

/* The SQLite extension entry points compiled into the library, for hosts that open the
   databases with their own SQLite connection (standard sqlite3_*_init signatures). */
/* also exported: sqlite3_base64_init */
/* also exported: sqlite3_regexp_init */
/* also exported: sqlite3_sha_init */
/* also exported: sqlite3_uuid_init */
/* also exported: sqlite3_zipfile_init */

#ifdef __cplusplus
}
#endif

#endif /* QUILLOMAT_QUILLOMAT_H */
