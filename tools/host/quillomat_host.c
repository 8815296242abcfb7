/* quillomat-host: drives libquillomat.so through its C API, as a host application does.
   Exit status: 0 done, 1 the library reported a failure, 2 wrong usage. Results go to the
   standard output, every failure to the standard error. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillomat/quillomat.h"

/* Goes to the standard output for --help and to the standard error after a usage error. The
   command words are matched separately in main and in run_line, so a new command has to be entered
   there as well as here. */
static const char usage_text[] =
    "usage: quillomat-host [--log-level LEVEL] COMMAND [ARGUMENTS]\n"
    "  --log-level LEVEL              the console's log level: trace, debug, info, warning, error,\n"
    "                                 critical or off (default warning, or the environment\n"
    "                                 variable QUILLOMAT_LOG_LEVEL); set before initialisation\n"
    "  --help                         this text\n"
    "  --version                      the library and API versions\n"
    "  uuid [KEY]                     a random UUID, or the name-based UUID of KEY\n"
    "  init DIR [--reset] [--no-sync] initialise on the base directory DIR and shut down\n"
    "  is-base DIR                    whether DIR is a base directory (yes or no)\n"
    "  cache-dir DIR                  the cache directory of the base directory DIR\n"
    "  diagnostics DIR                the diagnostic lines of the base directory DIR\n"
    "  backup DIR [--force]           back up the local database of DIR (daily, or now)\n"
    "  purge DIR                      purge outdated versions from the host's synced databases\n"
    "  sync DIR [--force]             sync the base directory DIR with its synced directories\n"
    "                                 (1 changed, 0 not); --force writes every synced database\n"
    "  sets DIR                       the sets the library holds, by directory (JSON)\n"
    "  rules DIR SET_UUID             the rules of one set in rank order (JSON)\n"
    "  export DIR FILE UUID[,UUID...] [OPTIONS]\n"
    "                                 write the sets to the set package FILE\n"
    "  preflight DIR FILE             what FILE holds and which importer takes it (JSON)\n"
    "  import DIR FILE [OPTIONS]      import FILE by its detected format with the import\n"
    "                                 options JSON OPTIONS; prints the import result\n"
    "  script DIR                     initialise on DIR once, then run one command per line of\n"
    "                                 the standard input: uuid [KEY], is-base DIR, cache-dir,\n"
    "                                 diagnostics, initialized, flush-stats, log-level CONSOLE FILE,\n"
    "                                 sets, rules SET_UUID,\n"
    "                                 backup [--force], purge, sync, force-sync (1 changed,\n"
    "                                 0 not), save FILE (a model document), synced-dirs FILE\n"
    "                                 (synced-directory settings), host FILE (the local host\n"
    "                                 record: 1 changed, 0 not), save-variables CONTEXT [--stats],\n"
    "                                 expansion RULE TYPED (the previewed output's byte count\n"
    "                                 and the UUID of its text as key), search TEXT (a quick\n"
    "                                 search for the rest of the line; prints its UUID), results\n"
    "                                 [UUID] (the hits of that search, else of the last one),\n"
    "                                 command FILE (a JSON command document, each @SEARCH@ in it\n"
    "                                 standing for the UUID the last search printed; its result,\n"
    "                                 \"ok\" when empty), preflight FILE, import FILE [OPTIONS], export\n"
    "                                 FILE UUID[,UUID...] [OPTIONS] (a set package of the sets;\n"
    "                                 OPTIONS without blanks), and the five commands below without DIR;\n"
    "                                 their TEXT is the rest of the line after one blank\n"
    "                                 (trailing blanks count)\n"
    "  expand DIR RULE APP TEXT       expand rule RULE for the typed TEXT in application APP\n"
    "                                 (\"*\": any application)\n"
    "  find-expand DIR APP TEXT       find the rule the typed TEXT ends with in APP, expand it\n"
    "  evaluate DIR APP TEXT          evaluate the template TEXT for APP\n"
    "  preview DIR APP TEXT           evaluate the template TEXT for APP in preview mode\n"
    "  applicable DIR APP TEXT        the UUIDs of the rules applicable to TEXT in APP, one a line\n"
    "An expansion prints the line \"[rule UUID ]MIME prefix B/G suffix B/G output G\" (bytes\n"
    "and grapheme clusters of the typed text before and after the abbreviation, grapheme\n"
    "clusters of the output), then the output; find-expand prints \"no rule\" when none applies.\n";

/* The order matters: cmd_script keeps the greatest status of its lines, so a misuse (2) outranks a
   failure (1). */
enum { done = 0, failed = 1, misused = 2 };

/* Returns the status and does not exit, so callers can pass it straight on and a script goes on
   with its next line. */
static int usage_error(const char* what, const char* word) {
  fprintf(stderr, "%s %s\n%s", what, word, usage_text);
  return misused;
}

/* A text result under the two-call protocol: ask for the size, allocate, fetch; ask again
   when the result grew between the calls. The caller frees the text. */
typedef size_t (*text_getter)(char* buf, size_t size);

/* The getter returns the size it needs, so a return above the buffer's size means that the buffer
   was too small. With need 10 and got 12, the 10 bytes are dropped and the next round allocates
   12. A size of 0 counts as no result and gives NULL, and eight attempts bound the loop when the
   result keeps growing. */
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
  /* A result that already ends its last line gets no second line end. An empty text still prints
     one, so whoever reads the output line by line gets an answer. */
  if (n == 0 || text[n - 1] != '\n') fputc('\n', stdout);
  free(text);
  return done;
}

static int cmd_uuid(const char* key) {
  char out[40];
  /* Without a key the UUID is random, so two calls differ. With a key it is derived from the key's
     text, so the same key gives the same UUID. */
  int rc = key ? create_uuid_from_key(key, out) : create_uuid(out);
  if (rc != 0) {
    fprintf(stderr, "uuid: the library failed (%d)\n", rc);
    return failed;
  }
  /* A UUID in text form has 36 characters, and the precision stops there whatever follows in the
     buffer. */
  printf("%.36s\n", out);
  return done;
}

/* The library's answer has three outcomes: negative for a failure, 1 for yes and anything else for
   no. A "no" is a proper answer, so the exit status is 0 for it too. */
static int cmd_is_base(const char* dir) {
  int rc = is_quillomat_base_directory(dir);
  if (rc < 0) {
    fprintf(stderr, "is-base: cannot read the status of %s (%d)\n", dir, rc);
    return failed;
  }
  puts(rc == 1 ? "yes" : "no");
  return done;
}

/* Picks one of three set-up calls. A reset takes precedence over no_sync, so the pair would
   silently lose the second option; main refuses it before it gets here. Only init passes flags,
   the other commands initialise with 0, 0. The messages start with "init:" whichever command
   asked. */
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

/* Run by init after a successful set-up. It can still fail the command, when the library has no
   UUID for the local host. */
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
  /* Success is 1 for this call and for the purge below, but 0 for the set-up calls in initialise,
     so the tests can't be exchanged. */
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
  /* Each read asks for cap - len - 1 bytes, which keeps one byte free for the final NUL: at most
     4095 bytes in the first round. */
  size_t cap = 4096, len = 0;
  char* text = malloc(cap);
  for (size_t n; text != NULL && (n = fread(text + len, 1, cap - len - 1, in)) > 0;) {
    len += n;
    /* With one free byte the next read would ask for 0 bytes, get 0 and be taken for the end of
       the file. At cap 4096 and len 4095 the buffer doubles to 8192, and the next read asks for
       4096 bytes. */
    if (cap - len < 2) {
      char* grown = realloc(text, cap * 2);
      /* A failed realloc leaves the old block allocated, so it is freed here. The null text then
         ends the loop and is returned, which callers see as an unreadable file. */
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
/* Whether a result text reports success; anything else is the library's failure message. */
typedef int (*result_test)(const char* result);

/* Takes every text that could be fetched, so an error told inside a command's result is still
   printed to the standard output with status 0. */
static int any_result(const char* result) { return result != NULL; }
/* Looks at the first byte only, so a blank before the brace would already count as a failure. The
   array test below works the same way. */
static int json_document(const char* result) { return result[0] == '{'; }
static int json_array(const char* result) { return result[0] == '['; }
/* The synced-directory settings give the empty text when every path is usable. */
static int no_path_state(const char* result) { return result[0] == '\0'; }

/* Calls with the input text and prints the result; frees the input. */
static int print_result(const char* label, text_call call, char* input, result_test succeeded) {
  /* Asks for the size once and fetches once, without the retry of fetch_text. A result that grew
     in between is reported as not fetched. */
  size_t need = call(input, NULL, 0);
  char* out = malloc(need);
  int rc = failed;
  if (out != NULL && call(input, out, need) <= need) {
    if (succeeded(out)) {
      /* An empty result that counts as success is printed as "ok", so the reader still gets a
         line. Usable synced-directory settings come out this way. */
      puts(out[0] ? out : "ok");
      rc = done;
    } else {
      fprintf(stderr, "%s: %s\n", label, out);
    }
  } else {
    fprintf(stderr, "%s: could not fetch the result\n", label);
  }
  free(out);
  free(input);
  return rc;
}

/* Hands the file's text over to print_result, which frees it, so nothing is left to free here on
   either path. */
static int print_call(const char* label, text_call call, const char* path, result_test succeeded) {
  char* input = read_file(path);
  if (input == NULL) {
    fprintf(stderr, "%s: cannot read %s\n", label, path);
    return failed;
  }
  return print_result(label, call, input, succeeded);
}

/* ---- What the library holds ---- */

static size_t all_sets(char* buf, size_t size) { return get_all_quillomat_sets("", false, buf, size); }

/* A text_getter has no parameter for the set, so the UUID reaches all_rules through this variable.
   Only the pointer is kept: the caller's text must stay alive until the fetch is over, and two
   fetches can't run at the same time. */
static const char* rules_set;  /* the set of the next all_rules call */
static size_t all_rules(char* buf, size_t size) {
  return get_all_quillomat_set_rules("", rules_set, false, 0, INT32_MAX, buf, size);
}

/* A getter's JSON result, or its failure message to stderr. */
static int print_json(const char* label, text_getter get, result_test succeeded) {
  char* text = fetch_text(get);
  if (text == NULL) {
    fprintf(stderr, "%s: could not fetch the result\n", label);
    return failed;
  }
  int rc = succeeded(text) ? done : failed;
  /* One call serves both outcomes. On success the format has a single %s, which takes the text,
     and the extra argument is ignored. On failure the first %s takes the label and the second the
     text. */
  fprintf(rc == done ? stdout : stderr, rc == done ? "%s\n" : "%s: %s\n", rc == done ? text : label, text);
  free(text);
  return rc;
}

static int cmd_sets(void) { return print_json("sets", all_sets, json_document); }

static int cmd_rules(const char* set_uuid) {
  /* Has to come before print_json, which calls all_rules at least once for the size and again for
     the text. */
  rules_set = set_uuid;
  return print_json("rules", all_rules, json_array);
}

/* Both 0 and 1 are successes and are printed as the result, so a caller learns from the output,
   not from the exit status, whether anything changed. */
static int cmd_sync(int force) {
  int rc = force ? force_update_quillomat_model() : update_quillomat_model();
  if (rc < 0) {
    fprintf(stderr, "sync: the sync failed (%d)\n", rc);
    return failed;
  }
  printf("%d\n", rc);
  return done;
}

/* ---- Expansion and evaluation ---- */

enum { uuid_size = 40, mime_size = 256 };

/* Compares the 36 characters of the text form. A nil context is how the expansion and evaluation
   calls mark a failure, and the buffer then holds the message in place of the output. */
static int is_nil_uuid(const char* uuid) { return strncmp(uuid, "00000000-0000-0000-0000-000000000000", 36) == 0; }

static void print_output(const char* data, size_t n, const char* mime) {
  /* Text types count a terminating NUL; other types are raw bytes. */
  if (strncmp(mime, "text", 4) == 0 && n > 0 && data[n - 1] == '\0') --n;
  /* Written by length, because output that is not text may hold NUL bytes, where fputs would stop.
     The text "hi" arrives as 3 bytes with its NUL and leaves as 2. */
  fwrite(data, 1, n, stdout);
  if (n == 0 || data[n - 1] != '\n') fputc('\n', stdout);
}

/* expand (rule given) or find-expand (rule null). */
static int cmd_expand(const char* rule, const char* app, const char* text) {
  /* The null rule selects the search in every branch below, so both commands share the retry loop
     and the printing. */
  const char* label = rule ? "expand" : "find-expand";
  char found[uuid_size] = {0}, mime[mime_size] = {0}, context[uuid_size] = {0};
  uint64_t prefix_bytes = 0, suffix_bytes = 0, prefix_graphemes = 0, output_graphemes = 0, suffix_graphemes = 0;
  /* Asks for the size alone. For find-expand a size of 0 means that no rule applies. For a named
     rule it may just be an empty output, so that case goes on to fetch the type and the counts. */
  size_t need = rule ? expand_abbreviation(text, app, rule, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
                     : find_and_expand_abbreviation(text, app, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  if (need == 0 && !rule) {
    puts("no rule");
    return done;
  }
  /* The result is held after the first call; a re-initialisation in between may change it. */
  for (int attempt = 0; attempt < 8; ++attempt) {
    /* malloc(0) may return NULL, which would look like a lack of memory, so an empty output gets
       one byte. */
    char* buf = malloc(need ? need : 1);
    if (buf == NULL) break;
    size_t got = rule ? expand_abbreviation(text, app, rule, buf, need, mime, context, &prefix_bytes, &suffix_bytes,
                                            &prefix_graphemes, &output_graphemes, &suffix_graphemes)
                      : find_and_expand_abbreviation(text, app, buf, need, found, mime, context, &prefix_bytes,
                                                     &suffix_bytes, &prefix_graphemes, &output_graphemes,
                                                     &suffix_graphemes);
    /* The second call searches again, so the rule found for the size may no longer apply; the
       answer is then the same as above. */
    if (got == 0 && !rule) {
      free(buf);
      puts("no rule");
      return done;
    }
    /* The buffer was too small, so the details of this round are not used. The next round has the
       new size and fills them in again. */
    if (got > need) {
      free(buf);
      need = got;
      continue;
    }
    /* Tested before anything is printed, so a failure leaves the standard output empty. */
    if (is_nil_uuid(context)) {
      /* No context: the data are the text of the failure. */
      fprintf(stderr, "%s: %.*s\n", label, (int)(got && buf[got - 1] == '\0' ? got - 1 : got), buf);
      free(buf);
      return failed;
    }
    /* Only find-expand has to tell which rule it took; for expand the caller named it, and found
       stays empty. */
    if (!rule) printf("rule %.36s ", found);
    printf("%s prefix %llu/%llu suffix %llu/%llu output %llu\n", mime, (unsigned long long)prefix_bytes,
           (unsigned long long)prefix_graphemes, (unsigned long long)suffix_bytes,
           (unsigned long long)suffix_graphemes, (unsigned long long)output_graphemes);
    print_output(buf, got, mime);
    free(buf);
    return done;
  }
  /* Reached when memory ran out or the output outgrew its buffer in all eight rounds. */
  fprintf(stderr, "%s: could not fetch the result\n", label);
  return failed;
}

typedef size_t (*evaluation_call)(const char* input, const char* app, const char* context_json, char* buf,
                                  size_t size, char* context_uuid_out);

/* Serves evaluate and preview, whose library calls have the same signature. The loop is the one of
   fetch_text, written out because these calls take the text and the application and return a
   context. A size of 0 counts as no result. */
static int cmd_evaluate(const char* label, evaluation_call call, const char* app, const char* text) {
  char context[uuid_size] = {0};
  size_t need = call(text, app, "", NULL, 0, NULL);
  for (int attempt = 0; attempt < 8 && need > 0; ++attempt) {
    char* buf = malloc(need);
    if (buf == NULL) break;
    size_t got = call(text, app, "", buf, need, context);
    if (got > need) {
      free(buf);
      need = got;
      continue;
    }
    int rc = done;
    if (is_nil_uuid(context)) {
      fprintf(stderr, "%s: %s\n", label, buf);
      rc = failed;
    } else {
      /* These calls return no MIME type. Passing "text" makes print_output drop the terminating
         NUL. */
      print_output(buf, got, "text");
    }
    free(buf);
    return rc;
  }
  fprintf(stderr, "%s: could not fetch the result\n", label);
  return failed;
}

static int cmd_applicable(const char* app, const char* text) {
  /* Without an output array the call only counts, and the greatest size_t as the limit keeps the
     count from being cut. */
  size_t count = find_applicable_abbreviations(text, app, NULL, (size_t)-1);
  /* No applicable rule is a success without output, unlike find-expand, which prints a line for
     it. */
  if (count == 0) return done;
  char* uuids = malloc(count * uuid_size);
  char** outs = malloc(count * sizeof *outs);
  int rc = failed;
  if (uuids != NULL && outs != NULL) {
    /* One block is cut into slots of 40 bytes, so the third UUID starts at byte 80. The slots are
       not freed one by one: freeing the block and the pointer array releases everything. */
    for (size_t i = 0; i < count; ++i) outs[i] = uuids + i * uuid_size;
    size_t got = find_applicable_abbreviations(text, app, outs, count);
    for (size_t i = 0; i < got; ++i) printf("%.36s\n", outs[i]);
    rc = done;
  } else {
    fprintf(stderr, "applicable: out of memory\n");
  }
  free(outs);
  free(uuids);
  return rc;
}

/* The five commands on the typed or template text: words[0] the command, then RULE for
   expand, then APP; text the rest. Returns -1 for any other command. */
static int run_text_command(char** words, const char* text) {
  /* The words are not checked here. Both callers have counted them with text_command_words first,
     so words[1], and words[2] for expand, are set. */
  const char* cmd = words[0];
  if (strcmp(cmd, "expand") == 0) return cmd_expand(words[1], words[2], text);
  if (strcmp(cmd, "find-expand") == 0) return cmd_expand(NULL, words[1], text);
  if (strcmp(cmd, "evaluate") == 0) return cmd_evaluate("evaluate", evaluate_quillomat_lang, words[1], text);
  if (strcmp(cmd, "preview") == 0) return cmd_evaluate("preview", preview_quillomat_lang, words[1], text);
  if (strcmp(cmd, "applicable") == 0) return cmd_applicable(words[1], text);
  return -1;
}

/* How many words come before TEXT in a text command; 0 for any other command. */
static int text_command_words(const char* cmd) {
  /* The count includes the command itself, so "expand RULE APP" makes 3. On the command line the
     same words plus DIR and TEXT give 1 + 3 = 4 arguments after the command, which is how main
     uses it. */
  if (strcmp(cmd, "expand") == 0) return 3;
  if (strcmp(cmd, "find-expand") == 0 || strcmp(cmd, "evaluate") == 0 || strcmp(cmd, "preview") == 0 ||
      strcmp(cmd, "applicable") == 0)
    return 2;
  return 0;
}

/* A script line of a text command: the words are separated by one blank each, and the text
   is the rest of the line without its line end. */
static int run_text_line(char* line) {
  /* Works in place: the line end goes first, then the blanks between the words become NULs. The
     words and the text point into the line, so nothing has to be freed. */
  size_t len = strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
  char* words[3] = {0};
  char* rest = line;
  char* space = strchr(rest, ' ');
  /* A line without a blank has no TEXT. When it holds just the name of a text command, run_line
     reports the wrong arguments. */
  if (space == NULL) return -1;
  *space = '\0';
  words[0] = rest;
  int count = text_command_words(words[0]);
  /* Any other command: the blank is put back before leaving, because run_line splits the same line
     again and would otherwise see the first word alone. */
  if (count == 0) {
    *space = ' ';
    return -1;
  }
  rest = space + 1;
  /* Takes the words after the command and leaves the rest untouched. "expand R * abc " gives the
     words expand, R and * and the text "abc " with its trailing blank. */
  for (int i = 1; i < count; ++i) {
    space = strchr(rest, ' ');
    /* No further blank means that TEXT is missing, and a blank right at the start means an empty
       word, from two blanks in a row. A line that ends with the blank after APP is accepted and
       has an empty TEXT. */
    if (space == NULL || space == rest) return usage_error("wrong arguments for", words[0]);
    *space = '\0';
    words[i] = rest;
    rest = space + 1;
  }
  return run_text_command(words, rest);
}

static int cmd_host(const char* path) {
  char* input = read_file(path);
  if (input == NULL) {
    fprintf(stderr, "host: cannot read %s\n", path);
    return failed;
  }
  /* Answers with a number and not with a text, so print_call does not fit. The input can be freed
     before the answer is looked at. */
  int rc = update_local_quillomat_host(input);
  free(input);
  if (rc < 0) {
    fprintf(stderr, "host: the host record was not updated (%d)\n", rc);
    return failed;
  }
  printf("%d\n", rc);
  return done;
}

static int cmd_save_variables(const char* context, int stats) {
  int rc = save_context_variables(context, stats != 0);
  /* Negative is a failure; any other return is printed as it is and counts as success. */
  if (rc < 0) {
    fprintf(stderr, "save-variables: the library failed (%d)\n", rc);
    return failed;
  }
  printf("%d\n", rc);
  return done;
}

/* The output of the rule for the typed text, previewed (nothing is counted or kept): its byte
   count and the name-based UUID of its text, a fingerprint another host can compare. */
static int cmd_expansion(const char* rule, const char* typed) {
  char mime[256] = "";
  size_t need = preview_abbreviation(typed, "*", rule, NULL, 0, mime, NULL, NULL, NULL, NULL, NULL, NULL);
  /* The extra byte leaves room for a NUL after output that brings none of its own, and keeps the
     request above 0 bytes. */
  char* out = malloc(need + 1);
  if (out == NULL) return failed;
  size_t got = preview_abbreviation(typed, "*", rule, out, need, mime, NULL, NULL, NULL, NULL, NULL, NULL);
  /* Does not try again: a changed output is reported as a failure, so a fingerprint belongs to the
     output that was measured. */
  if (got > need) {
    free(out);
    fprintf(stderr, "expansion: the output changed between the calls\n");
    return failed;
  }
  int text = strncmp(mime, "text", 4) == 0;
  /* Text types count their NUL and others don't: "hello" arrives as 6 bytes and is reported as 5,
     while 6 raw bytes stay 6. */
  size_t bytes = text && got > 0 ? got - 1 : got;
  out[bytes] = '\0';
  char key[40];
  int rc = create_uuid_from_key(out, key);
  free(out);
  if (rc != 0) {
    fprintf(stderr, "expansion: no fingerprint (%d)\n", rc);
    return failed;
  }
  printf("%zu %.36s\n", bytes, key);
  return done;
}

/* The UUID of the script's newest quick search; empty before the first. */
static char last_search[40];

/* A quick search for the text; prints the UUID of its context. */
static int cmd_search(const char* text) {
  char out[40];
  int rc = create_search_context(text, "{\"kind\":\"quick\"}", out);
  if (rc != 1) {
    fprintf(stderr, "search: the search failed (%d)\n", rc);
    return failed;
  }
  /* Kept only after a success, so a failed search leaves the UUID of the one before it for
     "results" and @SEARCH@. */
  memcpy(last_search, out, sizeof out);
  printf("%.36s\n", out);
  return done;
}

/* The hits of a kept quick search, under the two-call protocol. */
static int cmd_results(const char* uuid) {
  /* Without a UUID on the line run_line passes last_search, which is empty until a search has
     succeeded. */
  if (uuid == NULL || uuid[0] == '\0') {
    fprintf(stderr, "results: no search yet\n");
    return failed;
  }
  size_t need = get_search_result(uuid, "", NULL, 0);
  /* The loop of fetch_text again, since a text_getter has no parameter for the UUID. */
  for (int attempt = 0; attempt < 8 && need > 0; ++attempt) {
    char* buf = malloc(need);
    if (buf == NULL) break;
    size_t got = get_search_result(uuid, "", buf, need);
    if (got <= need) {
      /* Hits are a JSON array; anything else is the library's message. */
      int rc = buf[0] == '[' ? done : failed;
      fputs(buf, rc == done ? stdout : stderr);
      fputc('\n', rc == done ? stdout : stderr);
      free(buf);
      return rc;
    }
    free(buf);
    need = got;
  }
  fprintf(stderr, "results: could not fetch the result\n");
  return failed;
}

/* A JSON command document, each "@SEARCH@" in it replaced by the UUID of the script's
   last "search" line. */
static int cmd_command(const char* path) {
  static const char marker[] = "@SEARCH@";
  /* sizeof counts the NUL as well: 9 - 1 = 8 characters. */
  const size_t marker_size = sizeof marker - 1;
  char* text = read_file(path);
  if (text == NULL) {
    fprintf(stderr, "command: cannot read %s\n", path);
    return failed;
  }
  size_t markers = 0;
  /* Steps over whole markers just as the copying below does, so both find the same number. The
     count sizes the new text: 100 characters with two markers need 100 + 2 * 28 + 1 = 157 bytes. */
  for (const char* p = strstr(text, marker); p != NULL; p = strstr(p + marker_size, marker)) ++markers;
  /* Without a marker the text goes out as it was read, and no earlier search is needed.
     print_result frees it. */
  if (markers == 0) return print_result("command", handle_command, text, any_result);
  if (last_search[0] == '\0') {
    fprintf(stderr, "command: %s names the last search, but there is no search yet\n", path);
    free(text);
    return failed;
  }
  /* A UUID (36 characters) is longer than the marker. */
  char* input = malloc(strlen(text) + markers * (36 - marker_size) + 1);
  if (input == NULL) {
    free(text);
    return failed;
  }
  char* to = input;
  const char* from = text;
  /* Copies the stretch before each marker, then the UUID, and moves from behind the marker. The
     search runs on the old text only, so what was inserted is not scanned again. */
  for (const char* p = strstr(from, marker); p != NULL; from = p + marker_size, p = strstr(from, marker)) {
    memcpy(to, from, (size_t)(p - from));
    to += p - from;
    memcpy(to, last_search, 36);
    to += 36;
  }
  /* The rest after the last marker, with the final NUL, which the copies above leave out. */
  strcpy(to, from);
  free(text);
  return print_result("command", handle_command, input, any_result);
}

/* "search" takes the rest of the line as its text, blanks included. */
static const char* search_text_of(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  /* The blank after the word is required, so "searching" is no match and neither is "search"
     alone. Both give NULL and go on to the other commands. */
  if (strncmp(line, "search", 6) != 0 || (line[6] != ' ' && line[6] != '\t')) return NULL;
  line += 6;
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

/* The export result is a JSON object; anything else is the library's failure message. The
   library holds the result of the first call for the second, so the file is written once. */
static int print_export(const char* path, const char* uuids, const char* options) {
  size_t need = export_qset_file(path, uuids, options, NULL, 0);
  char* out = malloc(need);
  int rc = failed;
  /* A result larger than the first size is reported as not fetched; there is no further round with
     a bigger buffer. */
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
  /* Turns the list into a JSON array of strings. A quote opens at the start and after a comma, and
     a comma closes the string before it: a,b becomes "a","b with the last quote and the brackets
     written outside the loop. */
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
  /* A missing OPTIONS word reaches the library as an empty text, not as NULL. */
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
  /* A preflight that names no importer is still a JSON object and so a success here; only import
     refuses such a file. */
  int rc = json[0] == '{' ? done : failed;
  fprintf(rc == done ? stdout : stderr, rc == done ? "%s\n" : "preflight: %s\n", json);
  free(json);
  return rc;
}

typedef size_t (*import_call)(const char* path, const char* options, char* buf, size_t size);

/* The importer of the format the preflight names; NULL when none takes the file. */
static import_call importer_of(const char* preflight) {
  /* Looks for the literal text of the format member without parsing the JSON, so it depends on
     there being no blank after the colon. The closing quote keeps a longer format name from
     matching. The first row that matches wins, and a new importer needs its row here. */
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
  /* A failure message is not searched for a format, since it could contain anything, a path
     included. */
  import_call call = preflight[0] == '{' ? importer_of(preflight) : NULL;
  /* Three cases end here: the preflight failed and its text is the message, the document gives an
     unreadable file as the reason, or no row of the table takes the format. */
  if (call == NULL) {
    if (preflight[0] != '{')
      fprintf(stderr, "import: %s\n", preflight);
    else if (strstr(preflight, "\"reason\":\"file_not_readable\"") != NULL)
      fprintf(stderr, "import: can't import %s, file not readable\n", path);
    else
      fprintf(stderr, "import: can't import %s, unrecognized file format\n", path);
    free(preflight);
    return failed;
  }
  /* Can go before the import, because call comes from the static table and does not point into the
     document. */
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
  /* Cuts the line end first, because a search takes everything up to the NUL as its text. */
  line[strcspn(line, "\r\n")] = '\0';
  /* The commands that keep the blanks of their text are tried before the general split, as strtok
     overwrites the separators. "search" followed by blanks alone is not run as a search; it falls
     through and ends as wrong arguments. */
  const char* search_text = search_text_of(line);
  if (search_text != NULL && search_text[0] != '\0') return cmd_search(search_text);
  int text_rc = run_text_line(line);
  /* A status of 0 or more means that the line was a text command, run or refused. Only -1 leaves
     the line to the split below. */
  if (text_rc >= 0) return text_rc;
  char* words[4] = {0};
  int count = 0;
  for (char* word = strtok(line, " \t\r\n"); word != NULL; word = strtok(NULL, " \t\r\n")) {
    /* Four words are enough for the longest command, "export FILE UUIDS OPTIONS". A fifth is
       refused before it would be written past the array. */
    if (count == 4) return usage_error("unexpected argument", word);
    words[count++] = word;
  }
  /* An empty line does nothing and prints nothing. */
  if (count == 0) return done;
  const char* cmd = words[0];
  /* From here on a command is matched together with its number of words. A known name with a wrong
     number matches none of these lines and falls through to the list at the end. */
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
  if (strcmp(cmd, "sync") == 0 && count == 1) return cmd_sync(0);
  /* In a script the forced sync is a command of its own, while the command line has "sync DIR
     --force". The word "--force" after "sync" is a wrong argument here. */
  if (strcmp(cmd, "force-sync") == 0 && count == 1) return cmd_sync(1);
  if (strcmp(cmd, "sets") == 0 && count == 1) return cmd_sets();
  if (strcmp(cmd, "rules") == 0 && count == 2) return cmd_rules(words[1]);
  /* A saved model document comes back as one; anything else is the reason it was refused. */
  if (strcmp(cmd, "save") == 0 && count == 2)
    return print_call("save", save_quillomat_model, words[1], json_document);
  if (strcmp(cmd, "synced-dirs") == 0 && count == 2)
    return print_call("synced-dirs", update_synced_dirs_settings, words[1], no_path_state);
  if (strcmp(cmd, "host") == 0 && count == 2) return cmd_host(words[1]);
  if (strcmp(cmd, "save-variables") == 0 && count == 2) return cmd_save_variables(words[1], 0);
  if (strcmp(cmd, "save-variables") == 0 && count == 3 && strcmp(words[2], "--stats") == 0)
    return cmd_save_variables(words[1], 1);
  if (strcmp(cmd, "expansion") == 0 && count == 3) return cmd_expansion(words[1], words[2]);
  if (strcmp(cmd, "command") == 0 && count == 2)
    return cmd_command(words[1]);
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
  /* An empty last_search is passed on as it is; cmd_results turns it into its message. */
  if (strcmp(cmd, "results") == 0 && count <= 2) return cmd_results(count == 2 ? words[1] : last_search);
  /* Reached when no line above took the command. The names listed here get "wrong arguments", the
     others "unknown command", so a new script command belongs in this list too, or its misuse is
     reported as an unknown name. */
  if (strcmp(cmd, "uuid") == 0 || strcmp(cmd, "is-base") == 0 || strcmp(cmd, "cache-dir") == 0 ||
      strcmp(cmd, "diagnostics") == 0 || strcmp(cmd, "initialized") == 0 || strcmp(cmd, "flush-stats") == 0 ||
      strcmp(cmd, "log-level") == 0 || strcmp(cmd, "backup") == 0 || strcmp(cmd, "purge") == 0 ||
      strcmp(cmd, "sync") == 0 || strcmp(cmd, "force-sync") == 0 || strcmp(cmd, "save") == 0 ||
      strcmp(cmd, "sets") == 0 || strcmp(cmd, "rules") == 0 ||
      strcmp(cmd, "synced-dirs") == 0 || strcmp(cmd, "host") == 0 || strcmp(cmd, "save-variables") == 0 ||
      strcmp(cmd, "expansion") == 0 || strcmp(cmd, "search") == 0 || strcmp(cmd, "results") == 0 ||
      strcmp(cmd, "command") == 0 || strcmp(cmd, "preflight") == 0 || strcmp(cmd, "import") == 0 ||
      strcmp(cmd, "export") == 0 || text_command_words(cmd) > 0)
    return usage_error("wrong arguments for", cmd);
  return usage_error("unknown command", cmd);
}

static int cmd_script(const char* dir) {
  /* One initialisation serves all lines, which lets a later line use what an earlier one left in
     the library, such as a search. When it fails, no line is read. */
  int rc = initialise(dir, 0, 0);
  if (rc != done) return rc;
  int worst = done;
  char line[4096];
  while (fgets(line, sizeof line, stdin) != NULL) {
    int line_rc = run_line(line);
    /* A failing line does not stop the script. The statuses 0, 1, 0 end as 1, and one misuse among
       them makes it 2. */
    if (line_rc > worst) worst = line_rc;
    /* A driver on a pipe waits for each line's answer. */
    fflush(stdout);
    fflush(stderr);
  }
  shut_down_quillomat();
  return worst;
}

/* A command that initialises on DIR, prints one result and shuts down. */
static int with_base_dir(const char* dir, const char* label, text_getter get) {
  int rc = initialise(dir, 0, 0);
  /* The result is fetched and printed while the library is still running. The status is kept
     across the shutdown, which also follows a failed initialisation. */
  if (rc == done) rc = print_text(label, get);
  shut_down_quillomat();
  return rc;
}

/* Works in a fixed order: the log level, the number of arguments, the options, then the command.
   Its own usage checks all come before the initialisation, so a mistyped call does not touch the
   base directory. */
int main(int argc, char** argv) {
  /* Quiet unless asked: the console shows warnings and errors. The level is set before
     the first initialisation, so nothing louder reaches the console even then. */
  const char* level = getenv("QUILLOMAT_LOG_LEVEL");
  /* Only recognised as the first word. It replaces the level from the environment, and an empty
     level from either source falls back to "warning" below. */
  if (argc > 1 && strcmp(argv[1], "--log-level") == 0) {
    if (argc < 3) return usage_error("missing argument for", "--log-level");
    level = argv[2];
    /* Drops the option and its value, so that argv[1] is the command again. "--log-level debug
       sets DIR" goes from argc 5 to 3, and the code below need not know about the option. argv[0]
       is the level from then on and is not read. */
    argc -= 2;
    argv += 2;
  }
  if (level == NULL || level[0] == '\0') level = "warning";
  /* The second level is the one for the log file. It is fixed here, so the option and the
     environment change the console alone; a script can set both with "log-level". */
  if (set_log_level(level, "info") != 1) return usage_error("unknown log level", level);
  if (argc < 2) {
    fputs(usage_text, stderr);
    return misused;
  }
  const char* cmd = argv[1];
  /* Every command takes at most max_args words after it. */
  int max_args = -1;
  /* Both bounds count the words after the command, DIR included. An unknown command matches no
     line below and keeps max_args at -1. */
  int min_args = 0;
  if (strcmp(cmd, "--help") == 0 || strcmp(cmd, "--version") == 0) max_args = 0;
  else if (strcmp(cmd, "uuid") == 0) max_args = 1;
  else if (strcmp(cmd, "init") == 0) min_args = 1, max_args = 3;
  else if (strcmp(cmd, "is-base") == 0 || strcmp(cmd, "cache-dir") == 0 || strcmp(cmd, "diagnostics") == 0 ||
           strcmp(cmd, "script") == 0 || strcmp(cmd, "purge") == 0)
    min_args = 1, max_args = 1;
  else if (strcmp(cmd, "backup") == 0) min_args = 1, max_args = 2;
  else if (text_command_words(cmd) > 0) min_args = max_args = 1 + text_command_words(cmd);
  else if (strcmp(cmd, "preflight") == 0) min_args = 2, max_args = 2;
  else if (strcmp(cmd, "import") == 0) min_args = 2, max_args = 3;
  else if (strcmp(cmd, "sync") == 0) min_args = 1, max_args = 2;
  else if (strcmp(cmd, "sets") == 0) min_args = 1, max_args = 1;
  else if (strcmp(cmd, "rules") == 0) min_args = 2, max_args = 2;
  else if (strcmp(cmd, "export") == 0) min_args = 3, max_args = 4;
  if (max_args < 0) return usage_error("unknown command", cmd);
  /* argc also counts the program and the command: "export DIR FILE UUIDS" has argc 5 and 3
     arguments, the least that export takes. */
  int args = argc - 2;
  /* Names the first word too many. For "uuid a b" max_args is 1, so argv[3], the "b", is shown. */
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
  if (text_command_words(cmd) > 0) {
    int rc = initialise(argv[2], 0, 0);
    if (rc == done) {
      /* Leaves DIR out, so the words have the same places as in a script line. For expand, argv[3]
         is RULE and argv[4] is APP; for the others argv[3] is APP, and words[2] holds TEXT but is
         not read. */
      char* words[3] = {argv[1], argv[3], argv[4]};
      /* TEXT is the last argument: expand has max_args 4 and takes argv[5], the other text
         commands have 3 and take argv[4]. */
      rc = run_text_command(words, argv[1 + max_args]);
    }
    shut_down_quillomat();
    return rc;
  }
  if (strcmp(cmd, "preflight") == 0 || strcmp(cmd, "import") == 0) {
    int rc = initialise(argv[2], 0, 0);
    if (rc == done)
      rc = strcmp(cmd, "preflight") == 0 ? cmd_preflight(argv[3]) : cmd_import(argv[3], args == 3 ? argv[4] : "");
    shut_down_quillomat();
    return rc;
  }
  if (strcmp(cmd, "sync") == 0) {
    if (args == 2 && strcmp(argv[3], "--force") != 0) return usage_error("unexpected argument", argv[3]);
    int rc = initialise(argv[2], 0, 0);
    /* The option was checked above, so a second argument can only be "--force" here. */
    if (rc == done) rc = cmd_sync(args == 2);
    shut_down_quillomat();
    return rc;
  }
  if (strcmp(cmd, "sets") == 0 || strcmp(cmd, "rules") == 0 || strcmp(cmd, "export") == 0) {
    int rc = initialise(argv[2], 0, 0);
    if (rc == done) {
      if (strcmp(cmd, "sets") == 0) rc = cmd_sets();
      else if (strcmp(cmd, "rules") == 0) rc = cmd_rules(argv[3]);
      else rc = cmd_export(argv[3], argv[4], args == 4 ? argv[5] : NULL);
    }
    shut_down_quillomat();
    return rc;
  }
  if (strcmp(cmd, "backup") == 0 || strcmp(cmd, "purge") == 0) {
    int force = 0;
    /* A second word passes only as "--force" after backup, and it is checked before the
       initialisation, so a typing error does not start a backup. */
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
  /* init is the one command left here, so its name is not tested. The options may come in either
     order but once each: a second "--reset" fails the !reset test and ends as an unexpected
     argument. */
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--reset") == 0 && !reset) reset = 1;
    else if (strcmp(argv[i], "--no-sync") == 0 && !no_sync) no_sync = 1;
    else return usage_error("unexpected argument", argv[i]);
  }
  if (reset && no_sync) return usage_error("unexpected argument", "--no-sync (a reset sets up the synced directories)");
  int rc = initialise(argv[2], reset, no_sync);
  /* The host line is printed only after a successful set-up, so its presence tells a caller that
     the base directory could be used. */
  if (rc == done) rc = print_host_uuid();
  shut_down_quillomat();
  return rc;
}
