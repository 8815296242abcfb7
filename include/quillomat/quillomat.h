/*
 * QuillomatCore C API, version 4101 (library 4.1.1).
 *
 * What holds for every function here:
 *
 * - Texts are UTF-8 and NUL-terminated. A null text pointer is taken as the empty text.
 *   Input texts are checked for valid UTF-8; JSON inputs must not begin with a byte-order mark.
 * - The library keeps no pointer the caller passes once the call returns, and hands out no
 *   memory: there is nothing to free.
 * - Sized output ("size protocol"): a function with (buf, size) returns the size needed, n
 *   (for text: the length plus 1 for the terminating NUL), and copies all n bytes only when
 *   buf is not null and size >= n; otherwise it copies nothing. Ask with buf = NULL, allocate
 *   n bytes, and call again; call again while the return exceeds the size you passed (a
 *   result that is not held may have grown between the calls).
 * - Held results: the functions marked "held" compute their result once. When the buffer was
 *   missing or too small, the result is kept for the next call of the same function with the
 *   same inputs, which receives it without computing again and takes it out (a third call
 *   computes anew). A held result lasts 5 seconds and only while the data stay as they were
 *   (a sync, save or import in between drops it). Each of three rings keeps the newest 4, a
 *   fifth pushes the oldest out: handle_command, save_quillomat_model, the four file imports
 *   and export_qset_file share one; evaluate_quillomat_lang has one; expand_abbreviation
 *   and find_and_expand_abbreviation share one. An import or export that is not fetched in
 *   time has still run: its file is read or written once.
 * - JSON inputs (model documents, settings, synced directories, commands, search, import and
 *   export options) are described with examples in docs/ of the source tree, starting at
 *   docs/README.md.
 * - Fixed-size outputs: a UUID output takes 40 bytes and receives the 36 lower-case
 *   characters 8-4-4-4-12 followed by NUL bytes; a digest output takes 80 bytes ("sha256:"
 *   and 64 lower-case hex digits, NUL-filled); a MIME-type output takes 256 bytes. A null
 *   output pointer is skipped.
 * - "Before initialisation" means before a successful set_quillomat_base_dirs (or one of its
 *   two variants) or after shut_down_quillomat. The library logs "QuillomatCore not
 *   initialized" and returns the result each function names.
 * - "Internal error" is any exception inside the library: its text and a line end go to the
 *   standard error stream and the function returns the result it names; nothing is half
 *   written.
 * - Every function may be called from any thread, also while another thread initialises or
 *   shuts the library down; calls that change the data are serialised inside the library.
 * - A function whose feature this build does not include logs "<function> not available" and
 *   returns its failure result (text functions: that text under the size protocol).
 */
#ifndef QUILLOMAT_QUILLOMAT_H
#define QUILLOMAT_QUILLOMAT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The library version this header belongs to. */
#define QUILLOMAT_VERSION_MAJOR 4
#define QUILLOMAT_VERSION_MINOR 1
#define QUILLOMAT_VERSION_PATCH 1
#define QUILLOMAT_VERSION "4.1.1"

#if defined(QUILLOMAT_BUILDING)
#define QUILLOMAT_API __attribute__((visibility("default")))
#else
#define QUILLOMAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ------------------------------------------------------------------------ */

/* The API version: 4101. Needs no initialisation; never fails. */
QUILLOMAT_API int get_quillomat_api_version(void);

/* Size of a UUID output buffer: 40. Needs no initialisation; never fails. */
QUILLOMAT_API int get_uuid_buffer_size(void);

/* Size of a digest output buffer: 80. Needs no initialisation; never fails. */
QUILLOMAT_API int get_sha_buffer_size(void);

/* Size of a MIME-type output buffer: 256. Needs no initialisation; never fails. */
QUILLOMAT_API int get_mime_type_buffer_size(void);

/* ---- Identifiers ---------------------------------------------------------------------- */

/* Writes a new random version-4 UUID into out (40 bytes; null: nothing written).
   Returns 0 when a UUID was produced, -1 otherwise, -2 on an internal error.
   Needs no initialisation. */
QUILLOMAT_API int create_uuid(char* out);

/* Writes the name-based version-5 UUID of key (null: the empty key) in the library's fixed
   namespace into out (40 bytes; null: nothing written). Equal keys give equal UUIDs.
   Returns 0 when a UUID was produced, -1 otherwise, -2 on an internal error.
   Needs no initialisation. */
QUILLOMAT_API int create_uuid_from_key(const char* key, char* out);

/* Writes the local host's UUID into out (40 bytes; null: nothing written).
   Returns 0, or -1 before initialisation (nothing written), -2 on an internal error. */
QUILLOMAT_API int get_local_host_uuid(char* out);

/* ---- Life cycle ----------------------------------------------------------------------- */

/* Initialises the library on the local base directory local_dir (it must exist and be a
   directory; null or empty fails). Creates below it "AppData" with "logs" (the rotating log
   file "quillomat.log"), "data", "cache" and "hosts"; takes the host UUID from the host
   database found below "hosts" (a new one for an empty folder); unpacks the library's
   time-zone database into "cache/tzdata" when that release is not there yet and sets the
   environment variable TZDIR to it (a failure there is logged and initialisation goes on);
   opens or creates, migrates and loads the host's database; sets up the synced directories stored in the settings (a
   failure there is logged and initialisation goes on). An initialised library first writes
   its cached statistics and drops its held results, evaluation and search contexts.
   Returns 0 when initialised; -1 on failure (the reason is logged; the library stays
   uninitialised and no data already there is removed); -2 on an internal error.
   A "hosts" folder with entries but no verifiable database fails, to keep existing data. */
QUILLOMAT_API int set_quillomat_base_dirs(const char* local_dir);

/* As set_quillomat_base_dirs, but first backs up the host's database (a forced backup) and
   then deletes it, so the host starts with an empty database under the same host UUID. A
   failed backup fails the call and deletes nothing. Returns 0, -1 or -2 as above. */
QUILLOMAT_API int reset_quillomat_base_dirs(const char* local_dir);

/* As set_quillomat_base_dirs, without the synced directories: only the local database is
   loaded and no synced-directory record is set up. Returns 0, -1 or -2 as above. */
QUILLOMAT_API int set_quillomat_base_dirs_without_synced_dirs(const char* local_dir);

/* Writes the cached expansion statistics to the local database, flushes and closes the log
   files and returns the library to the uninitialised state; held results, evaluation and
   search contexts are dropped. Does nothing harmful before initialisation. */
QUILLOMAT_API void shut_down_quillomat(void);

/* Returns 1 when the library is initialised, else 0; -2 on an internal error. */
QUILLOMAT_API int get_quillomat_is_initialized(void);

/* Returns 1 when path is a base directory: a directory whose "AppData" folder (or, when
   there is none, "QuillomatSync" folder) has a "hosts" folder holding at least one
   verifiable database. Returns 0 for a null or empty path, a missing path, a file, or no
   such database; -2 when a folder's status cannot be read (for instance a path component too
   long for the file system) or on an internal error. Needs no initialisation. */
QUILLOMAT_API int is_quillomat_base_directory(const char* path);

/* The cache directory (<local_dir>/AppData/cache) as UTF-8, under the size protocol.
   Before initialisation: the text "QuillomatCore not initialized". Internal error: the
   error's text. */
QUILLOMAT_API size_t get_quillomat_cache_directory(char* buf, size_t size);

/* ---- Sync and save -------------------------------------------------------------------- */

/* Loads what the local and synced databases have newer than the model, merges it, writes
   what the databases lack (to synced databases only when they need it) and rebuilds the
   matching tables. Returns 1 when the model changed, 0 when it was up to date, before
   initialisation or on failure; -2 on an internal error. */
QUILLOMAT_API int update_quillomat_model(void);

/* As update_quillomat_model, but writes to every writable synced database. */
QUILLOMAT_API int force_update_quillomat_model(void);

/* Returns 1 when a database changed since it was loaded or a synced database this host owns
   needs an update, else 0 (also before initialisation); -2 on an internal error. */
QUILLOMAT_API int quillomat_model_update_available(void);

/* Applies the model document model_json (a JSON object with "timestamp", "host_uuid" and
   "sets") to the model and saves to the local database. Result: the saved sets as a model
   document under the size protocol (held). Before initialisation: "QuillomatCore
   not initialized"; bad input or internal error: the error's text. */
QUILLOMAT_API size_t save_quillomat_model(const char* model_json, char* buf, size_t size);

/* Copies the local database into a new folder below "AppData/backups" when the newest backup
   is a day old or none exists, keeping the newest four. Returns 1 on success (also when no
   copy was due), 0 on failure or before initialisation, -2 on an internal error. */
QUILLOMAT_API int backup_local_quillomat_database(void);

/* As backup_local_quillomat_database, but always copies (keeping the newest three before). */
QUILLOMAT_API int force_backup_local_quillomat_database(void);

/* Deletes from this host's own database in every synced directory each record version that a
   newer version replaces, and expansion data no live rule uses. The local database and other
   hosts' databases are not changed; a synced database that cannot be opened is skipped.
   Returns 1 on success, 0 when a purge failed (the others still run) or before
   initialisation, -2 on an internal error. */
QUILLOMAT_API int delete_all_outdated_entries(void);

/* Writes the cached expansion statistics to the local database. Returns 1 when written (or
   none were cached), 0 when the write failed (the statistics stay cached for a later try) or
   before initialisation, -2 on an internal error. */
QUILLOMAT_API int flush_quillomat_expansion_stats(void);

/* Replaces the synced-directory settings with synced_dirs_json (personal and team synced
   directories) and sets them up. Result, under the size protocol: the word of the resulting
   path state, empty when every directory is sound ("path_not_found", "path_not_directory",
   "path_readonly", "path_conflicts_local", "path_conflicts_synced", "path_other_error").
   Before initialisation, bad input and internal error: "path_other_error". */
QUILLOMAT_API size_t update_synced_dirs_settings(const char* synced_dirs_json, char* buf, size_t size);

/* ---- Model queries -------------------------------------------------------------------- */
/* Counts return -1 before initialisation and 0 on an internal error. Text queries return,
   under the size protocol, a JSON text (or the text named), "QuillomatCore not initialized"
   before initialisation, and the error's text for a malformed argument or an internal error.
   A search_context_uuid selects the records of that quick search (see create_search_context);
   null, empty, malformed or unknown selects the whole model. */

/* The number of host records, deleted ones included. */
QUILLOMAT_API int64_t count_quillomat_hosts(void);

/* The number of sets; with include_deleted false only those not deleted. */
QUILLOMAT_API int64_t count_quillomat_sets(bool include_deleted);

/* The number of set subscriptions; with include_deleted false only those not deleted. */
QUILLOMAT_API int64_t count_quillomat_subscriptions(bool include_deleted);

/* The number of rules of set set_uuid in the selected records; with include_deleted false
   only rules that are not deleted and whose set is not deleted. A malformed set_uuid: 0. */
QUILLOMAT_API int64_t count_quillomat_set_rules(const char* search_context_uuid, const char* set_uuid,
                                                bool include_deleted);

/* A JSON array of every host record, deleted ones included. */
QUILLOMAT_API size_t get_all_quillomat_hosts(char* buf, size_t size);

/* The JSON object of the host host_uuid; "{}" for an unknown host. */
QUILLOMAT_API size_t get_quillomat_host(const char* host_uuid, char* buf, size_t size);

/* {"local_sets": [...], "personal_sets": [...], "team_sets": [...]}: the sets in rank order
   with their rule counts, grouped by where they are stored. */
QUILLOMAT_API size_t get_all_quillomat_sets(const char* search_context_uuid, bool include_deleted, char* buf,
                                            size_t size);

/* A JSON array of the rules of set set_uuid in rank order, entries from_index_incl up to
   to_index_excl (both clamped to the list; an empty range gives []). With an empty set_uuid
   and a search_context_uuid: the rules of every set of that search, each with "set_uuid" and
   "set_name". Both empty or an unknown set: "[]". */
QUILLOMAT_API size_t get_all_quillomat_set_rules(const char* search_context_uuid, const char* set_uuid,
                                                 bool include_deleted, int32_t from_index_incl,
                                                 int32_t to_index_excl, char* buf, size_t size);

/* A JSON array of the set subscriptions; with include_deleted false only those not deleted. */
QUILLOMAT_API size_t get_all_quillomat_subscriptions(bool include_deleted, char* buf, size_t size);

/* A JSON array of every data extension. */
QUILLOMAT_API size_t get_all_quillomat_data_extensions(char* buf, size_t size);

/* The JSON object of the data extension uuid; "{}" when unknown. */
QUILLOMAT_API size_t get_quillomat_data_extension(const char* uuid, char* buf, size_t size);

/* The JSON object of rule rule_uuid with its state, its expansion and "expansion_sha". The
   expansion is given as it is ("expansion_encoding": "binary") when its MIME type begins
   with "text" and it holds only letters, digits and white space; any other expansion
   (punctuation, markers, images) is standard base64 with padding ("expansion_encoding":
   "base64"). "{}" for an unknown rule. */
QUILLOMAT_API size_t get_quillomat_rule_details(const char* rule_uuid, char* buf, size_t size);

/* The abbreviation text of rule rule_uuid (deleted rules too); empty for an unknown rule. */
QUILLOMAT_API size_t get_abbreviation(const char* rule_uuid, char* buf, size_t size);

/* The model document reduced to the record uuid and what it needs. */
QUILLOMAT_API size_t get_model_data_for_uuid(const char* uuid, char* buf, size_t size);

/* The model document reduced to the count records of uuids (null entries are skipped; a null
   array with count 0 is the empty list). */
QUILLOMAT_API size_t get_model_data_for_uuids(const char* const* uuids, size_t count, char* buf, size_t size);

/* The version metadata of the local database per record kind, with the blob metadata. */
QUILLOMAT_API size_t get_quillomat_model_metadata(char* buf, size_t size);

/* Writes the cached statistics, then returns the summary of every expansion statistics row. */
QUILLOMAT_API size_t get_quillomat_expansion_stats(char* buf, size_t size);

/* Diagnostic lines, each ending in LF: "HOST <host UUID>", then "LD\t<access>\t<label>\t<path>"
   for the local directory and one "PSD\t..." or "TSD\t..." line of the same fields for each
   personal or team synced directory (access "r" or "rw"). Before initialisation: "QuillomatCore
   not initialized". Internal error: the error's text. */
QUILLOMAT_API size_t get_quillomat_diagnostic_info(char* buf, size_t size);

/* ---- Local settings ------------------------------------------------------------------- */

/* A JSON object of every local setting, key to value; "{}" when there is none. */
QUILLOMAT_API size_t get_all_local_settings(char* buf, size_t size);

/* The JSON value of the local setting settings_key; empty when it is not set. */
QUILLOMAT_API size_t get_local_setting(const char* settings_key, char* buf, size_t size);

/* Stores the settings of the JSON object local_settings_json. Returns 1 when stored, 0 for a
   null or empty text, bad input, a failed write or before initialisation; -2 on an internal
   error. */
QUILLOMAT_API int update_local_settings(const char* local_settings_json);

/* Deletes every local setting. Returns 1 on success, 0 on failure or before initialisation,
   -2 on an internal error. */
QUILLOMAT_API int delete_all_local_settings(void);

/* Updates the local host record from the JSON object host_json and saves. Returns 1 when the
   record changed, 0 when it was up to date, -1 for a null or empty text, bad input or before
   initialisation, -2 on an internal error. */
QUILLOMAT_API int update_local_quillomat_host(const char* host_json);

/* ---- Blobs and expansion data --------------------------------------------------------- */

/* Stores size bytes at data (null: no bytes) as a blob and writes its digest into sha_out
   (80 bytes; null: nothing written). Returns 1 when stored or already present, 0 on failure,
   before initialisation or on an internal error (nothing written). */
QUILLOMAT_API int save_blob_data(const void* data, size_t size, char* sha_out);

/* The byte count of blob sha ("sha256:" and 64 hex digits, the prefix optional). 0 for a
   malformed digest, an unknown blob, before initialisation and on an internal error. */
QUILLOMAT_API size_t get_blob_data_size(const char* sha);

/* The bytes of blob sha under the size protocol (no NUL is added). size 0 returns the byte
   count without reading the data. 0 for a malformed digest, an unknown blob, before
   initialisation and on an internal error. */
QUILLOMAT_API size_t get_blob_data(const char* sha, void* buf, size_t size);

/* The size get_expansion_data needs for rule rule_uuid: the byte count of its expansion data,
   plus 1 when its MIME type begins with "text". 0 for an unknown rule, before initialisation
   and on an internal error. */
QUILLOMAT_API size_t get_expansion_data_size(const char* rule_uuid);

/* Writes the MIME type of rule rule_uuid into mime_type_out (256 bytes; null: skipped), then
   copies its expansion data under the size protocol: the count is the byte count, plus 1 and
   a terminating NUL when the type begins with "text". Before initialisation or for an unknown
   rule: 0 and an empty type. Internal error: the error's text as data. */
QUILLOMAT_API size_t get_expansion_data(const char* rule_uuid, void* buf, size_t size, char* mime_type_out);

/* Stores size bytes at data (null: no bytes) as the formatted ("text/rtf") expansion of rule
   rule_uuid and saves. Returns 1 when stored, 0 for no bytes, an unknown rule, a failure,
   before initialisation or on an internal error. */
QUILLOMAT_API int set_rule_formatted_expansion(const char* rule_uuid, const void* data, size_t size);

/* ---- Template language ---------------------------------------------------------------- */

/* Returns 1 when text holds template markers (a "{" or a return arrow), else 0; -2 on an
   internal error. The bytes are not checked for UTF-8: invalid UTF-8 holding a "{" gives 1.
   Needs no initialisation. */
QUILLOMAT_API int contains_quillomat_lang(const char* text);

/* The JSON form of the template text, under the size protocol; bad input or internal error:
   the error's text. */
QUILLOMAT_API size_t quillomat_lang_to_json(const char* text, char* buf, size_t size);

/* The marker text of the template's JSON form json, under the size protocol; bad input or
   internal error: the error's text. */
QUILLOMAT_API size_t quillomat_lang_from_json(const char* json, char* buf, size_t size);

/* ---- Evaluation and expansion --------------------------------------------------------- */

/* The JSON of a new evaluation context for rule rule_uuid (empty: for free template text),
   kept for later calls (the newest 16 are kept). Before initialisation: "QuillomatCore not
   initialized"; bad input or internal error: the error's text. */
QUILLOMAT_API size_t create_evaluation_context(const char* rule_uuid, char* buf, size_t size);

/* The JSON of the kept evaluation context evaluation_context_uuid. Unknown or malformed
   UUID, before initialisation or internal error: an error text. */
QUILLOMAT_API size_t get_evaluation_context(const char* evaluation_context_uuid, char* buf, size_t size);

/* Saves the persistent variables the evaluation context changed into the model and the
   databases; with flag set the cached expansion statistics are written too. Returns 1 when
   saved, 0 when there was nothing to save, the evaluation was stopped (it gave no output),
   the context is unknown, the local database could not be written or before
   initialisation; -2 on an internal error. */
QUILLOMAT_API int save_context_variables(const char* evaluation_context_uuid, bool flag);

/* Evaluates the template quillomat_lang_input for the application application_id with the
   evaluation context evaluation_context_json (empty: a new context). Result: the output text
   under the size protocol (held); context_uuid_out (40 bytes; null:
   skipped) receives the context's UUID on every call (nil on an error). Before
   initialisation, bad input or internal error: the error's text. */
QUILLOMAT_API size_t evaluate_quillomat_lang(const char* quillomat_lang_input, const char* application_id,
                                             const char* evaluation_context_json, char* buf, size_t size,
                                             char* context_uuid_out);

/* As evaluate_quillomat_lang in preview mode (nothing changes; input fields show their
   defaults); the result is computed on every call and never held. */
QUILLOMAT_API size_t preview_quillomat_lang(const char* quillomat_lang_input, const char* application_id,
                                            const char* evaluation_context_json, char* buf, size_t size,
                                            char* context_uuid_out);

/* Expands rule rule_uuid for the typed text typed_input in application application_id.
   Result under the size protocol (held): the output data; for a MIME type
   beginning with "text" the count includes a terminating NUL, other types are raw bytes.
   Outputs (each skipped when null): mime_type_out (256 bytes); the counts prefix_bytes and
   suffix_bytes (bytes of typed_input before and after the abbreviation), prefix_graphemes,
   output_graphemes and suffix_graphemes (grapheme clusters, key-modifier symbols left out);
   context_uuid_out (40 bytes). A rule that does not apply gives typed_input back unchanged.
   Before initialisation, bad input or internal error: the error's text as text data. */
QUILLOMAT_API size_t expand_abbreviation(const char* typed_input, const char* application_id,
                                         const char* rule_uuid, void* buf, size_t size, char* mime_type_out,
                                         char* context_uuid_out, uint64_t* prefix_bytes, uint64_t* suffix_bytes,
                                         uint64_t* prefix_graphemes, uint64_t* output_graphemes,
                                         uint64_t* suffix_graphemes);

/* As expand_abbreviation in preview mode; never held. */
QUILLOMAT_API size_t preview_abbreviation(const char* typed_input, const char* application_id,
                                          const char* rule_uuid, void* buf, size_t size, char* mime_type_out,
                                          char* context_uuid_out, uint64_t* prefix_bytes, uint64_t* suffix_bytes,
                                          uint64_t* prefix_graphemes, uint64_t* output_graphemes,
                                          uint64_t* suffix_graphemes);

/* Finds the rule whose abbreviation the typed text typed_input ends with in application
   application_id and expands it as expand_abbreviation does, also writing the rule's UUID
   into rule_uuid_out (40 bytes; null: skipped); held as expand_abbreviation. Returns 0 and
   writes nothing when no rule applies (also before initialisation). */
QUILLOMAT_API size_t find_and_expand_abbreviation(const char* typed_input, const char* application_id, void* buf,
                                                  size_t size, char* rule_uuid_out, char* mime_type_out,
                                                  char* context_uuid_out, uint64_t* prefix_bytes,
                                                  uint64_t* suffix_bytes, uint64_t* prefix_graphemes,
                                                  uint64_t* output_graphemes, uint64_t* suffix_graphemes);

/* The rules applicable to the typed text typed_text in application application_id, at most
   max_count. With rule_uuid_outs null: returns how many were found. Otherwise writes the i-th
   UUID into rule_uuid_outs[i] (40 bytes each) for i < max_count, the nil UUID past the last
   found, skipping null entries, and returns min(found, max_count). 0 before initialisation
   and on an internal error (nothing written). */
QUILLOMAT_API size_t find_applicable_abbreviations(const char* typed_text, const char* application_id,
                                                   char** rule_uuid_outs, size_t max_count);

/* ---- Quick search --------------------------------------------------------------------- */

/* Runs a quick search for search_text with the options search_options_json and keeps it (the
   newest 4 are kept); its UUID goes into uuid_out (40 bytes; null: skipped). Returns 1 when a
   search was made, -1 on failure or before initialisation, -2 on an internal error. The
   options: docs/search.md. */
QUILLOMAT_API int create_search_context(const char* search_text, const char* search_options_json, char* uuid_out);

/* The JSON array of the scored results (at most 100) of the kept search search_context_uuid,
   with the options search_result_options_json. Only the newest 4 searches are kept, across all
   threads: a search pushed out by 4 newer ones gives [], as a malformed or unknown UUID and a
   regular (not quick) search do, so a dropped search reads as one without hits; a host that
   searches from several threads fetches each result right after its search. Before
   initialisation: the text "QuillomatCore not initialized"; internal error: its text. */
QUILLOMAT_API size_t get_search_result(const char* search_context_uuid, const char* search_result_options_json,
                                       char* buf, size_t size);

/* ---- Commands ------------------------------------------------------------------------- */

/* Runs the JSON command command_json ({"kind": ..., "payload": ...}) and returns its JSON
   result under the size protocol (held). The command kinds and their payloads: docs/commands.md.
   Before initialisation, bad input or internal error: the error's text. */
QUILLOMAT_API size_t handle_command(const char* command_json, char* buf, size_t size);

/* ---- Import and export ---------------------------------------------------------------- */
/* Results under the size protocol: the import (or export) result JSON, or a message text on
   failure, before initialisation and on an internal error. The imports and the export are
   held (see the top of this file), so the size query does not run them twice. The options:
   docs/import-export.md. */

/* What the file file_path holds and which importer takes it. */
QUILLOMAT_API size_t import_preflight_file(const char* file_path, char* buf, size_t size);

/* Imports an aText file. */
QUILLOMAT_API size_t import_atext_file(const char* file_path, const char* import_options_json, char* buf,
                                       size_t size);

/* Imports a CSV file; options {"value_separator": "comma" | "semicolon", "has_header": bool}. */
QUILLOMAT_API size_t import_csv_file(const char* file_path, const char* import_options_json, char* buf,
                                     size_t size);

/* Imports an Espanso match file. */
QUILLOMAT_API size_t import_espanso_file(const char* file_path, const char* import_options_json, char* buf,
                                         size_t size);

/* Imports a set package (".qset"); options {"set_uuids": [...], "conflict_policy": ...}. */
QUILLOMAT_API size_t import_qset_file(const char* file_path, const char* import_options_json, char* buf,
                                      size_t size);

/* Writes the sets of the JSON array set_uuids_json into the set package file_path. */
QUILLOMAT_API size_t export_qset_file(const char* file_path, const char* set_uuids_json,
                                      const char* export_options_json, char* buf, size_t size);

/* ---- Diagnostics ---------------------------------------------------------------------- */

/* Sets the level of the console log and of the log file, each one of "trace", "debug",
   "info", "warning" (or "warn"), "error" (or "err"), "critical", "off". Returns 1 when both
   names are known; 0 when either is not (nothing changes); -2 on an internal error. Needs no
   initialisation, and is best called before it: the console level applies at once (also to
   the lines initialisation writes), the file level when the log file opens; both stay for
   later initialisations. Without a call both are "info". */
QUILLOMAT_API int set_log_level(const char* console_level, const char* file_level);

/* Writes "QuillomatCore forced crash requested" to the standard error stream and ends the
   process abnormally (abort). For testing a host's crash handling. Does not return. */
QUILLOMAT_API void force_quillomat_crash(void);

/* ---- SQLite extensions ---------------------------------------------------------------- */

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
