/* A small host program: drives libquillomat.so through its C API. */
#include <stdio.h>
#include <string.h>

#include "quillomat/quillomat.h"

static void usage(void) {
  fprintf(stderr,
          "usage: quillomat-host --version\n"
          "       quillomat-host uuid [KEY]   a random UUID, or the name-based UUID of KEY\n");
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
    printf("QuillomatCore API %d\n", get_quillomat_api_version());
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "uuid") == 0) {
    char out[40];
    int rc = argc >= 3 ? create_uuid_from_key(argv[2], out) : create_uuid(out);
    if (rc != 0) return 1;
    printf("%.36s\n", out);
    return 0;
  }
  usage();
  return 2;
}
