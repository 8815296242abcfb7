/* Uses the installed library as a host would: constants, a name-based UUID, the
   not-initialised state and a text under the two-call protocol. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quillomat/quillomat.h>

int main(void) {
  if (get_quillomat_api_version() != 4101) return 10;
  char uuid[40];
  if (create_uuid_from_key("abc", uuid) != 0 || strcmp(uuid, "8bd624a4-5779-5f0c-ab36-5c79a05207a1") != 0)
    return 11;
  if (get_quillomat_is_initialized() != 0) return 12;
  size_t n = get_quillomat_diagnostic_info(NULL, 0);
  char* text = malloc(n);
  if (text == NULL || get_quillomat_diagnostic_info(text, n) != n) return 13;
  if (strcmp(text, "QuillomatCore not initialized") != 0) return 14;
  free(text);
  printf("consumer ok: QuillomatCore %s, API %d\n", QUILLOMAT_VERSION, get_quillomat_api_version());
  return 0;
}
