/* quillomat-host: drives libquillomat.so through its C API, as a host application does.
   Exit status: 0 done, 1 the library reported a failure, 2 wrong usage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillomat/quillomat.h"

static const char usage_text[] =
    "usage: quillomat-host COMMAND [ARGUMENTS]\n"
    "  --help                         this text\n"
    "  --version                      the library and API versions\n"
    "  uuid [KEY]                     a random UUID, or the name-based UUID of KEY\n"
    "  init DIR [--reset] [--no-sync] initialise on the base directory DIR and shut down\n"
    "  is-base DIR                    whether DIR is a base directory (yes or no)\n"
    "  cache-dir DIR                  the cache directory of the base directory DIR\n"
    "  diagnostics DIR                the diagnostic lines of the base directory DIR\n"
    "  backup DIR [--force]           back up the local database of DIR (daily, or now)\n"
    "  purge DIR                      purge outdated versions from the host's synced databases\n"
    "  preflight DIR FILE             what FILE holds and which importer takes it (JSON)\n"
    "  import DIR FILE [OPTIONS]      import FILE by its detected format with the import\n"
    "                                 options JSON OPTIONS; prints the import result\n"
    "  script DIR                     initialise on DIR once, then run one command per line of\n"
    "                                 the standard input: uuid [KEY], is-base DIR, cache-dir,\n"
    "                                 diagnostics, initialized, flush-stats, log-level CONSOLE FILE,\n"
    "                                 backup [--force], purge, sync, force-sync (1 changed,\n"
    "                                 0 not), save FILE (a model document), synced-dirs FILE\n"
    "                                 (synced-directory settings), preflight FILE,\n"
    "                                 import FILE [OPTIONS], export FILE UUID[,UUID...] [OPTIONS]\n"
    "                                 (a set package of the sets; OPTIONS without blanks)\n";

enum { done = 0, failed = 1, misused = 2 };

static int usage_error(const char* what, const char* word) {
  fprintf(stderr, "%s %s\n%s", what, word, usage_text);
  return misused;
}

/* A text result under the two-call protocol: ask for the size, allocate, fetch; ask again
   when the result grew between the calls. The caller frees the text. */
typedef size_t (*text_getter)(char* buf, size_t size);

static char* fetch_text(text_getter get) {
  size_t need = get(NULL, 0);
  for (int attempt = 0; attempt < 8 && need > 0; ++attempt) {
    char* buf = malloc(need);
    if (buf == NULL) return NULL;
    size_t got = get(buf, need);
    if (got <= need) return buf;
    free(buf);
    need = got;
  }
  return NULL;
}

static int print_text(const char* label, text_getter get) {
  char* text = fetch_text(get);
  if (text == NULL) {
    fprintf(stderr, "%s: could not fetch the result\n", label);
    return failed;
  }
  fputs(text, stdout);
  size_t n = strlen(text);
  if (n == 0 || text[n - 1] != '\n') fputc('\n', stdout);
  free(text);
  return done;
}

static int cmd_uuid(const char* key) {
  char out[40];
  int rc = key ? create_uuid_from_key(key, out) : create_uuid(out);
  if (rc != 0) {
    fprintf(stderr, "uuid: the library failed (%d)\n", rc);
    return failed;
  }
  printf("%.36s\n", out);
  return done;
}

static int cmd_is_base(const char* dir) {
  int rc = is_quillomat_base_directory(dir);
  if (rc < 0) {
    fprintf(stderr, "is-base: cannot read the status of %s (%d)\n", dir, rc);
    return failed;
  }
  puts(rc == 1 ? "yes" : "no");
  return done;
}

static int initialise(const char* dir, int reset, int no_sync) {
  int rc = reset ? reset_quillomat_base_dirs(dir)
           : no_sync ? set_quillomat_base_dirs_without_synced_dirs(dir)
                     : set_quillomat_base_dirs(dir);
  if (rc != 0) {
    fprintf(stderr, "init: initialisation on %s failed (%d)\n", dir, rc);
    return failed;
  }
  return done;
}

static int print_host_uuid(void) {
  char out[40];
  if (get_local_host_uuid(out) != 0) {
    fprintf(stderr, "init: no host UUID\n");
    return failed;
  }
  printf("initialized, host %.36s\n", out);
  return done;
}

static int cmd_backup(int force) {
  int rc = force ? force_backup_local_quillomat_database() : backup_local_quillomat_database();
  if (rc != 1) {
    fprintf(stderr, "backup: the backup failed (%d)\n", rc);
    return failed;
  }
  return done;
}

static int cmd_purge(void) {
  int rc = delete_all_outdated_entries();
  if (rc != 1) {
    fprintf(stderr, "purge: the purge failed (%d)\n", rc);
    return failed;
  }
  return done;
}

/* The whole file as a NUL-terminated text; the caller frees it. */
static char* read_file(const char* path) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) return NULL;
  size_t cap = 4096, len = 0;
  char* text = malloc(cap);
  for (size_t n; text != NULL && (n = fread(text + len, 1, cap - len - 1, in)) > 0;) {
    len += n;
    if (cap - len < 2) {
      char* grown = realloc(text, cap * 2);
      if (grown == NULL) free(text);
      text = grown;
      cap *= 2;
    }
  }
  fclose(in);
  if (text != NULL) text[len] = '\0';
  return text;
}

/* A text export that takes one input text, under the two-call protocol. */
typedef size_t (*text_call)(const char* input, char* buf, size_t size);

static int print_call(const char* label, text_call call, const char* path) {
  char* input = read_file(path);
  if (input == NULL) {
    fprintf(stderr, "%s: cannot read %s\n", label, path);
    return failed;
  }
  size_t need = call(input, NULL, 0);
  char* out = malloc(need);
  int rc = failed;
  if (out != NULL && call(input, out, need) <= need) {
    puts(out[0] ? out : "ok");
    rc = done;
  }
  free(out);
  free(input);
  return rc;
}

/* The export result is a JSON object; anything else is the library's failure message. The
   library holds the result of the first call for the second, so the file is written once. */
static int print_export(const char* path, const char* uuids, const char* options) {
  size_t need = export_qset_file(path, uuids, options, NULL, 0);
  char* out = malloc(need);
  int rc = failed;
  if (out != NULL && export_qset_file(path, uuids, options, out, need) <= need) {
    rc = out[0] == '{' ? done : failed;
    if (rc == done)
      printf("%s\n", out);
    else
      fprintf(stderr, "export: %s\n", out);
  } else {
    fprintf(stderr, "export: could not fetch the result\n");
  }
  free(out);
  return rc;
}

/* export FILE UUID[,UUID...] [OPTIONS] */
static int cmd_export(const char* path, const char* uuid_list, const char* options) {
  size_t n = strlen(uuid_list);
  char* uuids = malloc(3 * n + 3);
  if (uuids == NULL) return failed;
  size_t len = 0;
  uuids[len++] = '[';
  for (const char* p = uuid_list; *p != '\0'; ++p) {
    if (p == uuid_list || p[-1] == ',') uuids[len++] = '"';
    if (*p == ',') {
      uuids[len++] = '"';
      uuids[len++] = ',';
      continue;
    }
    uuids[len++] = *p;
  }
  if (n > 0) uuids[len++] = '"';
  uuids[len++] = ']';
  uuids[len] = '\0';
  int rc = print_export(path, uuids, options ? options : "");
  free(uuids);
  return rc;
}

/* The preflight document of a file; the caller frees it. */
static char* fetch_preflight(const char* path) {
  size_t need = import_preflight_file(path, NULL, 0);
  for (int attempt = 0; attempt < 8; ++attempt) {
    char* buf = malloc(need);
    if (buf == NULL) return NULL;
    size_t got = import_preflight_file(path, buf, need);
    if (got <= need) return buf;
    free(buf);
    need = got;
  }
  return NULL;
}

static int cmd_preflight(const char* path) {
  char* json = fetch_preflight(path);
  if (json == NULL) {
    fprintf(stderr, "preflight: could not fetch the result\n");
    return failed;
  }
  int rc = json[0] == '{' ? done : failed;
  fprintf(rc == done ? stdout : stderr, rc == done ? "%s\n" : "preflight: %s\n", json);
  free(json);
  return rc;
}

typedef size_t (*import_call)(const char* path, const char* options, char* buf, size_t size);

/* The importer of the format the preflight names; NULL when none takes the file. */
static import_call importer_of(const char* preflight) {
  static const struct {
    const char* format;
    import_call call;
  } importers[] = {{"\"format\":\"qset\"", import_qset_file},
                   {"\"format\":\"atext\"", import_atext_file},
                   {"\"format\":\"csv\"", import_csv_file},
                   {"\"format\":\"espanso\"", import_espanso_file}};
  for (size_t i = 0; i < sizeof importers / sizeof importers[0]; ++i)
    if (strstr(preflight, importers[i].format) != NULL) return importers[i].call;
  return NULL;
}

/* An import result is a JSON object; anything else is the library's failure message. The
   result of the first call is held by the library for the second, so the import runs once. */
static int cmd_import(const char* path, const char* options) {
  char* preflight = fetch_preflight(path);
  if (preflight == NULL) {
    fprintf(stderr, "import: could not fetch the preflight\n");
    return failed;
  }
  import_call call = preflight[0] == '{' ? importer_of(preflight) : NULL;
  if (call == NULL) {
    fprintf(stderr, "import: %s\n", preflight[0] == '{' ? "can't import, unrecognized file format" : preflight);
    free(preflight);
    return failed;
  }
  free(preflight);
  size_t need = call(path, options, NULL, 0);
  char* out = malloc(need);
  int rc = failed;
  if (out != NULL && call(path, options, out, need) <= need) {
    rc = out[0] == '{' ? done : failed;
    fprintf(rc == done ? stdout : stderr, rc == done ? "%s\n" : "import: %s\n", out);
  } else {
    fprintf(stderr, "import: could not fetch the result\n");
  }
  free(out);
  return rc;
}

/* One command of a script line; words are separated by blanks. */
static int run_line(char* line) {
  char* words[4] = {0};
  int count = 0;
  for (char* word = strtok(line, " \t\r\n"); word != NULL; word = strtok(NULL, " \t\r\n")) {
    if (count == 4) return usage_error("unexpected argument", word);
    words[count++] = word;
  }
  if (count == 0) return done;
  const char* cmd = words[0];
  if (strcmp(cmd, "uuid") == 0 && count <= 2) return cmd_uuid(count == 2 ? words[1] : NULL);
  if (strcmp(cmd, "is-base") == 0 && count == 2) return cmd_is_base(words[1]);
  if (strcmp(cmd, "cache-dir") == 0 && count == 1) return print_text("cache-dir", get_quillomat_cache_directory);
  if (strcmp(cmd, "diagnostics") == 0 && count == 1)
    return print_text("diagnostics", get_quillomat_diagnostic_info);
  if (strcmp(cmd, "initialized") == 0 && count == 1) {
    puts(get_quillomat_is_initialized() == 1 ? "yes" : "no");
    return done;
  }
  if (strcmp(cmd, "flush-stats") == 0 && count == 1) {
    if (flush_quillomat_expansion_stats() != 1) {
      fprintf(stderr, "flush-stats: the statistics could not be written\n");
      return failed;
    }
    return done;
  }
  if (strcmp(cmd, "sync") == 0 && count == 1) {
    printf("%d\n", update_quillomat_model());
    return done;
  }
  if (strcmp(cmd, "force-sync") == 0 && count == 1) {
    printf("%d\n", force_update_quillomat_model());
    return done;
  }
  if (strcmp(cmd, "save") == 0 && count == 2) return print_call("save", save_quillomat_model, words[1]);
  if (strcmp(cmd, "synced-dirs") == 0 && count == 2)
    return print_call("synced-dirs", update_synced_dirs_settings, words[1]);
  if (strcmp(cmd, "log-level") == 0 && count == 3) {
    if (set_log_level(words[1], words[2]) != 1) {
      fprintf(stderr, "log-level: unknown level %s or %s\n", words[1], words[2]);
      return failed;
    }
    return done;
  }
  if (strcmp(cmd, "export") == 0 && (count == 3 || count == 4))
    return cmd_export(words[1], words[2], count == 4 ? words[3] : NULL);
  if (strcmp(cmd, "preflight") == 0 && count == 2) return cmd_preflight(words[1]);
  if (strcmp(cmd, "import") == 0 && (count == 2 || count == 3)) return cmd_import(words[1], words[2]);
  if (strcmp(cmd, "backup") == 0 && count == 1) return cmd_backup(0);
  if (strcmp(cmd, "backup") == 0 && count == 2 && strcmp(words[1], "--force") == 0) return cmd_backup(1);
  if (strcmp(cmd, "purge") == 0 && count == 1) return cmd_purge();
  if (strcmp(cmd, "uuid") == 0 || strcmp(cmd, "is-base") == 0 || strcmp(cmd, "cache-dir") == 0 ||
      strcmp(cmd, "diagnostics") == 0 || strcmp(cmd, "initialized") == 0 || strcmp(cmd, "flush-stats") == 0 ||
      strcmp(cmd, "log-level") == 0 || strcmp(cmd, "backup") == 0 || strcmp(cmd, "purge") == 0 ||
      strcmp(cmd, "sync") == 0 || strcmp(cmd, "force-sync") == 0 || strcmp(cmd, "save") == 0 ||
      strcmp(cmd, "synced-dirs") == 0 || strcmp(cmd, "preflight") == 0 || strcmp(cmd, "import") == 0 ||
      strcmp(cmd, "export") == 0)
    return usage_error("wrong arguments for", cmd);
  return usage_error("unknown command", cmd);
}

static int cmd_script(const char* dir) {
  int rc = initialise(dir, 0, 0);
  if (rc != done) return rc;
  int worst = done;
  char line[4096];
  while (fgets(line, sizeof line, stdin) != NULL) {
    int line_rc = run_line(line);
    if (line_rc > worst) worst = line_rc;
  }
  shut_down_quillomat();
  return worst;
}

/* A command that initialises on DIR, prints one result and shuts down. */
static int with_base_dir(const char* dir, const char* label, text_getter get) {
  int rc = initialise(dir, 0, 0);
  if (rc == done) rc = print_text(label, get);
  shut_down_quillomat();
  return rc;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(usage_text, stderr);
    return misused;
  }
  const char* cmd = argv[1];
  /* Every command takes at most max_args words after it. */
  int max_args = -1;
  int min_args = 0;
  if (strcmp(cmd, "--help") == 0 || strcmp(cmd, "--version") == 0) max_args = 0;
  else if (strcmp(cmd, "uuid") == 0) max_args = 1;
  else if (strcmp(cmd, "init") == 0) min_args = 1, max_args = 3;
  else if (strcmp(cmd, "is-base") == 0 || strcmp(cmd, "cache-dir") == 0 || strcmp(cmd, "diagnostics") == 0 ||
           strcmp(cmd, "script") == 0 || strcmp(cmd, "purge") == 0)
    min_args = 1, max_args = 1;
  else if (strcmp(cmd, "backup") == 0) min_args = 1, max_args = 2;
  else if (strcmp(cmd, "preflight") == 0) min_args = 2, max_args = 2;
  else if (strcmp(cmd, "import") == 0) min_args = 2, max_args = 3;
  if (max_args < 0) return usage_error("unknown command", cmd);
  int args = argc - 2;
  if (args > max_args) return usage_error("unexpected argument", argv[2 + max_args]);
  if (args < min_args) return usage_error("missing argument for", cmd);

  if (strcmp(cmd, "--help") == 0) {
    fputs(usage_text, stdout);
    return done;
  }
  if (strcmp(cmd, "--version") == 0) {
    printf("QuillomatCore %s, API %d\n", QUILLOMAT_VERSION, get_quillomat_api_version());
    return done;
  }
  if (strcmp(cmd, "uuid") == 0) return cmd_uuid(args == 1 ? argv[2] : NULL);
  if (strcmp(cmd, "is-base") == 0) return cmd_is_base(argv[2]);
  if (strcmp(cmd, "cache-dir") == 0) return with_base_dir(argv[2], "cache-dir", get_quillomat_cache_directory);
  if (strcmp(cmd, "diagnostics") == 0)
    return with_base_dir(argv[2], "diagnostics", get_quillomat_diagnostic_info);
  if (strcmp(cmd, "script") == 0) return cmd_script(argv[2]);
  if (strcmp(cmd, "preflight") == 0 || strcmp(cmd, "import") == 0) {
    int rc = initialise(argv[2], 0, 0);
    if (rc == done) rc = strcmp(cmd, "preflight") == 0 ? cmd_preflight(argv[3]) : cmd_import(argv[3], args == 3 ? argv[4] : "");
    shut_down_quillomat();
    return rc;
  }
  if (strcmp(cmd, "backup") == 0 || strcmp(cmd, "purge") == 0) {
    int force = 0;
    if (args == 2) {
      if (strcmp(cmd, "backup") != 0 || strcmp(argv[3], "--force") != 0) return usage_error("unexpected argument", argv[3]);
      force = 1;
    }
    int rc = initialise(argv[2], 0, 0);
    if (rc == done) rc = strcmp(cmd, "backup") == 0 ? cmd_backup(force) : cmd_purge();
    shut_down_quillomat();
    return rc;
  }

  /* init DIR [--reset] [--no-sync] */
  int reset = 0, no_sync = 0;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--reset") == 0 && !reset) reset = 1;
    else if (strcmp(argv[i], "--no-sync") == 0 && !no_sync) no_sync = 1;
    else return usage_error("unexpected argument", argv[i]);
  }
  if (reset && no_sync) return usage_error("unexpected argument", "--no-sync (a reset sets up the synced directories)");
  int rc = initialise(argv[2], reset, no_sync);
  if (rc == done) rc = print_host_uuid();
  shut_down_quillomat();
  return rc;
}
