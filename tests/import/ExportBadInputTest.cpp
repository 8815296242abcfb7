// Every export given what a careless or hostile host may pass: null pointers, empty texts,
// invalid UTF-8, a byte-order mark, a 16 MiB text, malformed UUIDs, out-of-range numbers and
// buffers one byte too small. Each call answers its failure value, and a sized output is
// either written whole or not at all. Run under the sanitizers this is also the crash check.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StringUtilsUtf8.h"
#include "quillomat/quillomat.h"

namespace {

namespace fs = std::filesystem;

// Built once and kept for the rest of the run, because bad_values() hands out its raw c_str()
// pointer; a local string would leave that pointer dangling. The length is 16 × 1,048,576 =
// 16,777,216 bytes, plus the terminating NUL.
const std::string& huge_text() {
  static const std::string text(16u << 20, 'a');
  return text;
}

// The label does more than name the value in a failure trace: invalid() and the tests compare it
// with strcmp to choose the expectation. Changing a label here without changing those comparisons
// silently weakens the checks. The text is a borrowed pointer, may be null, and must outlive every
// call made with it.
struct bad_value {
  const char* what;
  const char* text;
};

// The texts every text argument is given in turn.
std::vector<bad_value> bad_values() {
  // In the invalid UTF-8 text, C3 opens a two-byte sequence but 28 is no continuation byte, and FF
  // occurs nowhere in UTF-8. The malformed UUID has the right length and dashes and fails only at
  // its last character, G, which is no hex digit. 1e400 and 1e309 are valid JSON grammar but
  // exceed the range of a double.
  return {{"null", nullptr},
          {"empty", ""},
          {"invalid UTF-8", "ab\xC3\x28\xFF"},
          {"byte-order mark", "\xEF\xBB\xBF{\"kind\":\"get_all_local_settings\",\"payload\":{}}"},
          {"malformed UUID", "00000000-0000-4000-8000-00000000000G"},
          {"out-of-range numbers", R"({"from_index_incl":1e400,"to_index_excl":-99999999999999999999,"x":[1e309]})"},
          {"16 MiB", huge_text().c_str()}};
}

// What a text export may answer for the bad value.
enum class text_answer {
  any,      // a text; no claim beyond the size protocol
  message,  // for invalid UTF-8 a failure message (no JSON object or array)
  message_for_uuid,  // as message, and also for a malformed UUID
};

// One row for an export that writes a text into a caller's buffer and returns a size that counts
// the NUL. The call member hides the differing signatures, so checked_text() can drive every row
// alike. Exports without a text argument ignore the bad value and are still held to the size
// protocol.
struct text_export {
  const char* name;
  std::function<std::size_t(const char* bad, char* buf, std::size_t size)> call;
  // The answer for invalid UTF-8 and a malformed UUID (the other values may be valid inputs).
  text_answer on_invalid;
};

// One row for an export that answers with a number. The return types differ, so each answer is
// widened to long long, which keeps -1 and -2 apart from a size of 0.
struct status_export {
  const char* name;
  std::function<long long(const char* bad)> call;
  // Every answer the export may give a bad value.
  std::set<long long> allowed;
};

// Scratch outputs shared by the rows of both tables. They keep what the last call wrote, so a test
// that wants to see whether a call wrote something must fill them first. A UUID text takes 36
// characters and a NUL, which fits in the 40 bytes here.
char uuid_out[40];
char sha_out[80];
char mime_out[256];
std::uint64_t counts[5];

// Each row passes the same bad value to every text argument of its export, so a refusal does not
// tell which argument caused it. A new text export needs a row here to be covered by both the
// uninitialised and the initialised test.
std::vector<text_export> text_exports() {
  using ta = text_answer;
  return {
      {"get_quillomat_cache_directory", [](const char*, char* b, std::size_t s) { return get_quillomat_cache_directory(b, s); }, ta::any},
      {"save_quillomat_model", [](const char* v, char* b, std::size_t s) { return save_quillomat_model(v, b, s); }, ta::message_for_uuid},
      {"update_synced_dirs_settings", [](const char* v, char* b, std::size_t s) { return update_synced_dirs_settings(v, b, s); }, ta::message_for_uuid},
      {"get_all_quillomat_hosts", [](const char*, char* b, std::size_t s) { return get_all_quillomat_hosts(b, s); }, ta::any},
      {"get_quillomat_host", [](const char* v, char* b, std::size_t s) { return get_quillomat_host(v, b, s); }, ta::message_for_uuid},
      {"get_all_quillomat_sets", [](const char* v, char* b, std::size_t s) { return get_all_quillomat_sets(v, true, b, s); }, ta::any},
      {"get_all_quillomat_set_rules",
       [](const char* v, char* b, std::size_t s) { return get_all_quillomat_set_rules(v, v, true, INT32_MIN, INT32_MAX, b, s); },
       ta::any},
      {"get_all_quillomat_subscriptions", [](const char*, char* b, std::size_t s) { return get_all_quillomat_subscriptions(true, b, s); }, ta::any},
      {"get_all_quillomat_data_extensions", [](const char*, char* b, std::size_t s) { return get_all_quillomat_data_extensions(b, s); }, ta::any},
      {"get_quillomat_data_extension", [](const char* v, char* b, std::size_t s) { return get_quillomat_data_extension(v, b, s); }, ta::message_for_uuid},
      {"get_quillomat_rule_details", [](const char* v, char* b, std::size_t s) { return get_quillomat_rule_details(v, b, s); }, ta::message_for_uuid},
      {"get_abbreviation", [](const char* v, char* b, std::size_t s) { return get_abbreviation(v, b, s); }, ta::any},
      {"get_model_data_for_uuid", [](const char* v, char* b, std::size_t s) { return get_model_data_for_uuid(v, b, s); }, ta::message_for_uuid},
      {"get_model_data_for_uuids",
       [](const char* v, char* b, std::size_t s) {
         // A null element stands between two copies of the value, so one call covers a null inside
         // the list as well as a repeated entry. The count passed along must stay equal to the
         // array length.
         const char* list[3] = {v, nullptr, v};
         return get_model_data_for_uuids(list, 3, b, s);
       },
       ta::message_for_uuid},
      {"get_quillomat_model_metadata", [](const char*, char* b, std::size_t s) { return get_quillomat_model_metadata(b, s); }, ta::any},
      {"get_quillomat_expansion_stats", [](const char*, char* b, std::size_t s) { return get_quillomat_expansion_stats(b, s); }, ta::any},
      {"get_quillomat_diagnostic_info", [](const char*, char* b, std::size_t s) { return get_quillomat_diagnostic_info(b, s); }, ta::any},
      {"get_all_local_settings", [](const char*, char* b, std::size_t s) { return get_all_local_settings(b, s); }, ta::any},
      {"get_local_setting", [](const char* v, char* b, std::size_t s) { return get_local_setting(v, b, s); }, ta::any},
      {"quillomat_lang_to_json", [](const char* v, char* b, std::size_t s) { return quillomat_lang_to_json(v, b, s); }, ta::message},
      {"quillomat_lang_from_json", [](const char* v, char* b, std::size_t s) { return quillomat_lang_from_json(v, b, s); }, ta::message_for_uuid},
      {"create_evaluation_context", [](const char* v, char* b, std::size_t s) { return create_evaluation_context(v, b, s); }, ta::message_for_uuid},
      {"get_evaluation_context", [](const char* v, char* b, std::size_t s) { return get_evaluation_context(v, b, s); }, ta::message_for_uuid},
      {"evaluate_quillomat_lang",
       [](const char* v, char* b, std::size_t s) { return evaluate_quillomat_lang(v, v, v, b, s, uuid_out); }, ta::message_for_uuid},
      {"preview_quillomat_lang",
       [](const char* v, char* b, std::size_t s) { return preview_quillomat_lang(v, v, v, b, s, uuid_out); }, ta::message_for_uuid},
      {"expand_abbreviation",
       [](const char* v, char* b, std::size_t s) {
         return expand_abbreviation(v, v, v, b, s, mime_out, uuid_out, &counts[0], &counts[1], &counts[2], &counts[3], &counts[4]);
       },
       ta::message_for_uuid},
      {"preview_abbreviation",
       [](const char* v, char* b, std::size_t s) {
         return preview_abbreviation(v, v, v, b, s, mime_out, uuid_out, &counts[0], &counts[1], &counts[2], &counts[3], &counts[4]);
       },
       ta::message_for_uuid},
      {"get_search_result", [](const char* v, char* b, std::size_t s) { return get_search_result(v, v, b, s); }, ta::any},
      {"handle_command", [](const char* v, char* b, std::size_t s) { return handle_command(v, b, s); }, ta::message_for_uuid},
      {"import_preflight_file", [](const char* v, char* b, std::size_t s) { return import_preflight_file(v, b, s); }, ta::any},
      {"import_atext_file", [](const char* v, char* b, std::size_t s) { return import_atext_file(v, v, b, s); }, ta::message_for_uuid},
      {"import_csv_file", [](const char* v, char* b, std::size_t s) { return import_csv_file(v, v, b, s); }, ta::message_for_uuid},
      {"import_espanso_file", [](const char* v, char* b, std::size_t s) { return import_espanso_file(v, v, b, s); }, ta::message_for_uuid},
      {"import_qset_file", [](const char* v, char* b, std::size_t s) { return import_qset_file(v, v, b, s); }, ta::message_for_uuid},
      {"export_qset_file", [](const char* v, char* b, std::size_t s) { return export_qset_file(v, v, v, b, s); }, ta::message_for_uuid},
  };
}

// The allowed answers are those of an initialised library. The test that runs before
// initialisation accepts -1 on top of them, and the bad-value test also accepts 0 and 1 for values
// that may be valid input.
std::vector<status_export> status_exports() {
  return {
      {"create_uuid_from_key", [](const char* v) { return create_uuid_from_key(v, uuid_out); }, {0, -1}},
      {"is_quillomat_base_directory", [](const char* v) { return is_quillomat_base_directory(v); }, {0, -2}},
      {"count_quillomat_set_rules", [](const char* v) { return count_quillomat_set_rules(v, v, true); }, {0}},
      {"update_local_settings", [](const char* v) { return update_local_settings(v); }, {0}},
      {"update_local_quillomat_host", [](const char* v) { return update_local_quillomat_host(v); }, {-1}},
      {"get_blob_data_size", [](const char* v) { return static_cast<long long>(get_blob_data_size(v)); }, {0}},
      {"get_blob_data", [](const char* v) { return static_cast<long long>(get_blob_data(v, sha_out, sizeof sha_out)); }, {0}},
      {"get_expansion_data_size", [](const char* v) { return static_cast<long long>(get_expansion_data_size(v)); }, {0}},
      {"get_expansion_data",
       [](const char* v) { return static_cast<long long>(get_expansion_data(v, sha_out, sizeof sha_out, mime_out)); },
       {0}},
      {"set_rule_formatted_expansion",
       [](const char* v) { return set_rule_formatted_expansion(v, v, v ? std::strlen(v) : 0); },
       {0}},
      {"contains_quillomat_lang", [](const char* v) { return contains_quillomat_lang(v); }, {0, 1}},
      {"save_context_variables", [](const char* v) { return save_context_variables(v, true); }, {0}},
      {"find_and_expand_abbreviation",
       [](const char* v) {
         // uuid_out is passed in two output positions, so a write through either one shows up in
         // the same buffer. The test of the status exports relies on this when it checks that
         // nothing was written.
         return static_cast<long long>(find_and_expand_abbreviation(v, v, sha_out, sizeof sha_out, uuid_out, mime_out,
                                                                    uuid_out, &counts[0], &counts[1], &counts[2],
                                                                    &counts[3], &counts[4]));
       },
       {0}},
      {"find_applicable_abbreviations",
       [](const char* v) {
         // The capacity says two, but only the first slot has a buffer; the second is null, as
         // from a host that filled its array incompletely.
         char* outs[2] = {uuid_out, nullptr};
         return static_cast<long long>(find_applicable_abbreviations(v, v, outs, 2));
       },
       {0}},
      {"create_search_context", [](const char* v) { return create_search_context(v, v, uuid_out); }, {1, -1}},
      {"set_log_level", [](const char* v) { return set_log_level(v, v); }, {0}},
  };
}

// True just for the two values that are malformed in themselves. The others, such as null, an
// empty text or the long run of letters, may be acceptable input to some exports and get a looser
// check.
bool invalid(const bad_value& value) {
  return std::strcmp(value.what, "invalid UTF-8") == 0 || std::strcmp(value.what, "malformed UUID") == 0;
}

// The base directory is shared by the tests of the suite, while the library is shut down after
// each one. That shutdown is what lets a test start uninitialised whatever ran before it, so the
// tests do not depend on their order.
class ExportBadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Ids are reused, so a directory left by an aborted run is removed before the new one is
    // created.
    base_ = fs::temp_directory_path() / ("quillomat-bad-input-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  static void TearDownTestSuite() { fs::remove_all(base_); }
  // Runs even when an ASSERT has left the test body early, so a failed test does not hand an
  // initialised library to the next one.
  void TearDown() override { shut_down_quillomat(); }
  static fs::path base_;
};

fs::path ExportBadInput::base_;

// The size protocol under a bad value: the needed size first, then a buffer one byte short
// that must stay untouched, then the exact buffer that receives one NUL-terminated UTF-8 text.
std::string checked_text(const text_export& e, const bad_value& value) {
  // The size query passes no buffer at all. The answer includes the NUL, so the text "abc" reports
  // 4.
  const std::size_t n = e.call(value.text, nullptr, 0);
  EXPECT_GT(n, 0u);
  // Without this return, n - 1 would wrap round to the largest size_t and the string below could
  // not be allocated.
  if (n == 0) return {};
  // Filled with a known byte so that even a partial write is visible. For n = 4 the export gets
  // three bytes and must leave all three as they were.
  std::string short_buffer(n - 1, '\x5A');
  // A needed size of 1 leaves a short buffer of no bytes; the call then passes null with size 0.
  const std::size_t again = e.call(value.text, short_buffer.empty() ? nullptr : short_buffer.data(), n - 1);
  // The bound is n itself. A larger answer is accepted, since the text may have grown since the
  // first call, and the next buffer is sized from this newer answer.
  EXPECT_GE(again, n - 1 + 1) << "a short buffer reports the size it needs";
  EXPECT_EQ(short_buffer, std::string(n - 1, '\x5A')) << "a short buffer is not written";
  // One byte more than the export is told about. With again = 4 the buffer has five bytes, and
  // index 4 is the guard that must survive.
  std::string buffer(again + 1, '\x5A');
  const std::size_t got = e.call(value.text, buffer.data(), again);
  EXPECT_LE(got, again);
  // EXPECT does not stop the function, so this guard must. A size of 0 would make got - 1 wrap,
  // and a size above again would index past the guard byte.
  if (got == 0 || got > again) return {};
  EXPECT_EQ(buffer[got - 1], '\0');
  EXPECT_EQ(buffer[got], '\x5A') << "nothing beyond the text is written";
  // The NUL is left out of the returned text. Because the length comes from the export and not
  // from a search for the NUL, the strlen comparison below can reveal a NUL in the middle.
  const std::string text(buffer.data(), got - 1);
  EXPECT_EQ(std::strlen(buffer.c_str()), got - 1) << "no NUL inside the text";
  EXPECT_TRUE(quillomat::is_valid_utf8(text));
  return text;
}

// No base directory is set here, so each call meets a library that has not started. The value "{}"
// is well-formed JSON, so a refusal comes from the missing initialisation and not from the input.
TEST_F(ExportBadInput, BeforeInitialisationEveryExportAnswersItsFailure) {
  for (const text_export& e : text_exports()) {
    SCOPED_TRACE(e.name);
    const bad_value value{"a valid-looking text", "{}"};
    const std::string text = checked_text(e, value);
    // The template calls need no initialisation; the synced-directory call answers its path word.
    const bool template_call = std::strcmp(e.name, "quillomat_lang_to_json") == 0 ||
                               std::strcmp(e.name, "quillomat_lang_from_json") == 0;
    if (std::strcmp(e.name, "update_synced_dirs_settings") == 0) {
      EXPECT_EQ(text, "path_other_error");
    } else if (!template_call) {
      EXPECT_EQ(text, "QuillomatCore not initialized");
    }
  }
  for (const status_export& e : status_exports()) {
    SCOPED_TRACE(e.name);
    const long long result = e.call("{}");
    // For example, count_quillomat_set_rules lists only 0 as its answer in the table, yet answers
    // -1 while the library is not initialised.
    EXPECT_TRUE(e.allowed.contains(result) || result == -1) << result;
  }
  // These exports take no text that could be bad, or need arguments the tables do not vary, so
  // they are called directly. The counts answer -1, which no real count can be; the updates,
  // deletions and saves answer 0.
  EXPECT_EQ(get_local_host_uuid(uuid_out), -1);
  EXPECT_EQ(update_quillomat_model(), 0);
  EXPECT_EQ(force_update_quillomat_model(), 0);
  EXPECT_EQ(quillomat_model_update_available(), 0);
  EXPECT_EQ(backup_local_quillomat_database(), 0);
  EXPECT_EQ(delete_all_outdated_entries(), 0);
  EXPECT_EQ(flush_quillomat_expansion_stats(), 0);
  EXPECT_EQ(delete_all_local_settings(), 0);
  EXPECT_EQ(save_blob_data("ab", 2, sha_out), 0);
  EXPECT_EQ(count_quillomat_hosts(), -1);
  EXPECT_EQ(count_quillomat_sets(true), -1);
  EXPECT_EQ(count_quillomat_subscriptions(true), -1);
  EXPECT_EQ(count_quillomat_set_rules("", "", true), -1);
}

// Crosses every row with every bad value in one library session. State left by one call is still
// there for the next, so a failure may need the calls before it to reproduce.
TEST_F(ExportBadInput, EveryTextExportKeepsTheSizeProtocolAndRefusesInvalidInput) {
  // This has to be an ASSERT. If initialisation failed, the exports would answer "QuillomatCore
  // not initialized", which starts with neither brace nor bracket, and the refusal checks below
  // would pass without testing anything.
  ASSERT_EQ(set_quillomat_base_dirs(base_.c_str()), 0);
  for (const text_export& e : text_exports()) {
    for (const bad_value& value : bad_values()) {
      SCOPED_TRACE(std::string(e.name) + " with " + value.what);
      const std::string text = checked_text(e, value);
      // A row marked message must refuse only the invalid UTF-8, while message_for_uuid must
      // refuse the malformed UUID as well. So quillomat_lang_to_json may treat the malformed UUID
      // as ordinary template text.
      const bool refused = (std::strcmp(value.what, "invalid UTF-8") == 0 && e.on_invalid != text_answer::any) ||
                           (std::strcmp(value.what, "malformed UUID") == 0 && e.on_invalid == text_answer::message_for_uuid);
      if (refused) {
        // A refusal is recognised by its first character alone; the wording is not fixed here. The
        // excerpt of 200 bytes keeps a failed check from printing a text of megabytes.
        EXPECT_FALSE(text.starts_with("{") || text.starts_with("[")) << text.substr(0, 200);
      }
      // Asked after every single call, so the trace names the export and value that ended the
      // session. Going on would only produce follow-up failures.
      ASSERT_EQ(get_quillomat_is_initialized(), 1) << "a bad value does not end the library";
    }
  }
}

TEST_F(ExportBadInput, EveryStatusExportAnswersItsFailure) {
  ASSERT_EQ(set_quillomat_base_dirs(base_.c_str()), 0);
  for (const status_export& e : status_exports()) {
    for (const bad_value& value : bad_values()) {
      SCOPED_TRACE(std::string(e.name) + " with " + value.what);
      // The letter u is no hex digit, so a UUID written by the call cannot begin with it.
      // Refilling before each call removes what an earlier export left in the shared buffer.
      std::memset(uuid_out, 'u', sizeof uuid_out);
      const long long result = e.call(value.text);
      // A search for a text that is valid UTF-8 is a search.
      const bool search_may_run = std::strcmp(e.name, "create_search_context") == 0;
      // A key is free text, so the malformed UUID is a key like any other and its answer belongs
      // in the looser branch.
      const bool key_may_hash = std::strcmp(e.name, "create_uuid_from_key") == 0;
      if (invalid(value) && !search_may_run && !key_may_hash) {
        EXPECT_TRUE(e.allowed.contains(result)) << result;
      } else {
        // Values that may be valid input may also succeed. For update_local_settings the invalid
        // UTF-8 must give 0, while the text with the byte-order mark may give 0 or 1.
        EXPECT_TRUE(e.allowed.contains(result) || result == 1 || result == 0) << result;
      }
      if (std::strcmp(e.name, "find_and_expand_abbreviation") == 0) {
        EXPECT_EQ(uuid_out[0], 'u') << "no rule found writes nothing";
      }
      ASSERT_EQ(get_quillomat_is_initialized(), 1);
    }
  }
  // Null data are no bytes, whatever size comes with them.
  EXPECT_EQ(save_blob_data(nullptr, 5, sha_out), 1);
  // Depends on the line above, which leaves the key of the saved data in sha_out. The stored size
  // is 0, which shows that the claimed five bytes were not read.
  EXPECT_EQ(get_blob_data_size(sha_out), 0u);
  EXPECT_EQ(set_rule_formatted_expansion("00000000-0000-4000-8000-000000000001", nullptr, 5), 0);
  EXPECT_GT(get_model_data_for_uuids(nullptr, 3, nullptr, 0), 0u);
  // The cast gives the largest size_t. With a null array the export must answer 0 without walking
  // that many slots.
  EXPECT_EQ(find_applicable_abbreviations("x", "*", nullptr, static_cast<std::size_t>(-1)), 0u);
}

// Initialisation must fail for every value and through each of the three entry points. The state
// is read after each round, so a call that reports -1 but leaves the library half started is
// caught too.
TEST_F(ExportBadInput, LifecycleExportsRefuseBadPathsAndLeaveTheLibraryUninitialised) {
  for (const bad_value& value : bad_values()) {
    SCOPED_TRACE(value.what);
    EXPECT_EQ(set_quillomat_base_dirs(value.text), -1);
    EXPECT_EQ(set_quillomat_base_dirs_without_synced_dirs(value.text), -1);
    EXPECT_EQ(reset_quillomat_base_dirs(value.text), -1);
    EXPECT_EQ(get_quillomat_is_initialized(), 0);
  }
}

}  // namespace
