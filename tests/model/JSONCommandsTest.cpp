/*
 * Exercises the path of a JSON command: text is parsed, the value is verified into error lines,
 * and a reader turns it into a command whose kind sits in a string pool. Verifier and reader are
 * separate steps, and the reader accepts kinds that the verifier refuses. Search and import
 * options get the same treatment of parsing and verifying, and the documents written for an import
 * result and an expansion summary are compared as text.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "model/QuillomatJSONCommands.h"
#include "model/QuillomatJSONImport.h"
#include "model/QuillomatJSONStatsSummary.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

// Verification goes from the outside in: the document must be an object, then kind must be a known
// word, and only then is the payload checked by the rules of that kind. With kind 3 and payload 1
// just the kind is reported. Inside a payload, errors of several members are collected, one line
// each.
TEST(JSONCommandVerifier, ErrorLines) {
  // The refusal text prints the accepted kinds in this order, so adding or moving a kind changes
  // the expected string.
  const std::string names =
      R"(["get_all_local_settings","get_local_setting","update_local_settings","update_synced_dirs_settings",)"
      R"("delete_all_local_settings","save_quillomat_model","import_preflight","import","export",)"
      R"("get_all_quillomat_sets","get_all_quillomat_set_rules","get_quillomat_rule_details",)"
      R"("get_all_quillomat_variables","get_quillomat_expansion_stats","quillomat_lang_to_json",)"
      R"("evaluate_quillomat_lang","preview_quillomat_lang","create_search_context","get_search_result"])";
  struct verify_case {
    std::string json;
    std::string errors;
  };
  // Kinds that need no payload ignore it, even when it is 5. Payload members are reported from the
  // payload's own root, as /settings_key, while bad set_uuids elements carry /payload in front.
  // Elements are checked to the end: a valid UUID, 7 and "nope" give lines for index 1 and 2. null
  // passes for import_options_json but not for search_options_json, and rule_uuid only has to be a
  // string here.
  const verify_case cases[] = {
      {"[]", "/ is not an object\n"},
      {"{}", "/kind string expected\n"},
      {R"({"kind": 3, "payload": 1})", "/kind string expected but is: int64\n"},
      {R"({"kind": "reboot"})", "/kind one of " + names + " expected, but is: reboot\n"},
      {R"({"kind": "get_all_local_settings", "payload": 5})", ""},
      {R"({"kind": "get_quillomat_expansion_stats"})", ""},
      {R"({"kind": "get_local_setting"})", "/payload object expected\n"},
      {R"({"kind": "get_local_setting", "payload": []})", "/payload object expected but is: array\n"},
      {R"({"kind": "get_local_setting", "payload": {}})", "/settings_key string expected\n"},
      {R"({"kind": "get_quillomat_rule_details", "payload": {"rule_uuid": 4}})",
       "/rule_uuid string expected but is: int64\n"},
      {R"({"kind": "get_quillomat_rule_details", "payload": {"rule_uuid": "x"}})", ""},
      {R"({"kind": "export", "payload": {"file_path": "/f"}})", "/set_uuids expected\n"},
      {R"({"kind": "export", "payload": {"file_path": "", "set_uuids": "x"}})",
       "/file_path non-empty string required\n/payload/set_uuids array of UUID strings expected\n"},
      {R"({"kind": "export", "payload": {"file_path": "/f", "set_uuids": [")" + to_string(uuid_n(1)) +
           R"(", 7, "nope"], "export_options_json": null}})",
       "/payload/set_uuids/1 UUID string expected but is: int64\n/payload/set_uuids/2 UUID string expected but is: "
       "nope\n"},
      {R"({"kind": "import", "payload": {"file_path": "/f", "import_options_json": null}})", ""},
      {R"({"kind": "create_search_context", "payload": {"search_text": "a", "search_options_json": null}})",
       "/search_options_json object expected but is: null\n"},
      {R"({"kind": "create_search_context", "payload": {"search_text": "a", "search_options_json": {"kind": "x"}}})",
       "/kind one of [\"regular\",\"quick\"] expected, but is: x\n"},
      {R"({"kind": "save_quillomat_model", "payload": {"input_json": {"timestamp": "2024-01-01T00:00:00.000Z",)"
       R"( "host_uuid": ")" + to_string(uuid_n(1)) + R"(", "hosts": [1]}}})",
       "/hosts/0 is not an object\n"},
      {R"({"kind": "get_all_quillomat_set_rules", "payload": {"set_uuid": "", "include_deleted": 0}})",
       "/set_uuid UUID string expected but is: \n/include_deleted boolean expected but is: int64\n"
       "/from_index_incl integer expected\n"},
      {R"({"kind": "get_all_quillomat_sets", "payload": {"include_deleted": true, "search_context_uuid": 1}})",
       "/search_context_uuid UUID string expected but is: int64\n"},
      {R"({"kind": "preview_quillomat_lang", "payload": {"quillomat_lang_input": "x"}})",
       "/application_id string expected\n"},
      {R"({"kind": "get_search_result", "payload": {"search_context_uuid": ")" + to_string(uuid_n(1)) + R"("}})",
       "/search_result_options_json object expected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(verify_command_json_value(parse(c.json)), c.errors);
  }
}

// The reader asks for less than the verifier: the kind can be any string, and a missing payload
// becomes an empty object, so members can be looked up without a null test.
TEST(JSONCommandReader, KindAndPayload) {
  string_pool pool;
  const auto bare = command_from_json_value(parse(R"({"kind": "anything"})"), pool);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->kind, "anything");
  // The kind has to live in the pool, since the parsed temporary it was read from is gone by now.
  EXPECT_TRUE(pool.owns(bare->kind));
  EXPECT_TRUE(bare->payload.as_object().empty());
  // Declared outside the block so that it is still alive after document is destroyed at the
  // closing brace.
  std::optional<QuillomatCommand> command;
  {
    const boost::json::value document =
        parse_command_json_string(R"({"kind": "get_local_setting", "payload": {"settings_key": "k"}})",
                                  make_json_arena());
    command = command_from_json_value(document, pool);
  }
  // The payload outlives the document's arena.
  ASSERT_TRUE(command);
  EXPECT_EQ(command->payload.at("settings_key").as_string(), "k");
  // A payload of the wrong type, an absent kind and a non-object each yield no command.
  for (const char* bad : {R"({"kind": "x", "payload": []})", R"({"payload": {}})", "[]"}) {
    SCOPED_TRACE(bad);
    test::LogCapture log;
    EXPECT_FALSE(command_from_json_value(parse(bad), pool));
    EXPECT_TRUE(log.contains("converting QuillomatCommand from JSON failed with error: "));
  }
}

// A syntax error does not throw; it is logged and a value that is not an object comes back. The
// verifier then rejects it through its ordinary root check, with no separate error path.
TEST(JSONCommandParser, SyntaxErrors) {
  test::LogCapture log;
  EXPECT_EQ(verify_command_json_value(parse_command_json_string("{", make_json_arena())), "/ is not an object\n");
  EXPECT_TRUE(log.contains("parsing QuillomatCommand from JSON failed with error: "));
  EXPECT_TRUE(parse_search_options_json_string("[1", make_json_arena()).is_string());
  EXPECT_TRUE(log.contains("parsing QuillomatSearchOptions from JSON failed with error: "));
  EXPECT_TRUE(parse_import_options_json_string("x", make_json_arena()).is_string());
  EXPECT_TRUE(log.contains("parsing CSVFormat from JSON failed with error: "));
}

TEST(JSONOptionVerifiers, SearchAndImportOptions) {
  EXPECT_EQ(verify_search_options_json_value(parse("1")), "/ is not an object\n");
  // The missing kind does not hide the bad option: both lines are returned, kind first.
  EXPECT_EQ(verify_search_options_json_value(parse(R"({"options": ["fuzzy_expansion", "fast"]})")),
            "/kind string expected\n/options/1 one of [\"case_sensitive\",\"ignore_abbreviation\",\"ignore_expansion\","
            "\"ignore_keywords\",\"fuzzy_abbreviation\",\"fuzzy_expansion\",\"include_deleted\"] expected, but is: "
            "fast\n");
  EXPECT_EQ(verify_search_options_json_value(parse(R"({"kind": "quick"})")), "");
  EXPECT_EQ(verify_import_options_json_value(parse("[]")), "/ is not an object\n");
  EXPECT_EQ(verify_import_options_json_value(parse("{}")), "");
  EXPECT_EQ(verify_import_options_json_value(parse(R"({"value_separator": "tab", "has_header": "yes"})")),
            "/value_separator one of [\"comma\",\"semicolon\"] expected, but is: tab\n"
            "/has_header boolean expected but is: string\n");
}

// Options are parsed only to warn about them: a non-empty object logs its member names in document
// order and still returns an empty text. An error text comes back when the input is not a readable
// JSON object; empty input passes.
TEST(JSONOptionVerifiers, IgnoredImportOptions) {
  struct ignored_case {
    std::string text;
    std::string result;
    bool warns;
  };
  // The third text has a comment and a trailing comma, both accepted here though standard JSON
  // forbids them. \xC3 starts a two-byte sequence that the following quote cannot continue, hence
  // the encoding error.
  const ignored_case cases[] = {
      {"", "", false},
      {"{}", "", false},
      {R"({"a": 1, /* c */ "b": [],})", "", true},
      {"[]", "invalid aText import options JSON: expected a JSON object", false},
      {"\xEF\xBB\xBF{}", "invalid aText import options JSON: UTF8 begins with BOM", false},
      {"{\"a\": \"\xC3\"}", "invalid aText import options JSON: invalid UTF8 input encoding", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    EXPECT_EQ(verify_ignored_import_options_json(c.text, "aText"), c.result);
    // Comparing with warns also proves the message absent where no warning is due.
    EXPECT_EQ(log.contains("aText import ignores unsupported import options: a, b"), c.warns);
  }
  const std::string parse_error = verify_ignored_import_options_json("{", "Espanso");
  // rfind with position 0 tests for a prefix. The parser's own wording is not pinned; the next
  // line only requires that some text follows.
  EXPECT_EQ(parse_error.rfind("invalid Espanso import options JSON: ", 0), 0U);
  EXPECT_GT(parse_error.size(), std::string("invalid Espanso import options JSON: ").size());
}

TEST(JSONImportResult, Document) {
  QuillomatImportResult result;
  result.uuid = uuid_n(1);
  result.timestamp = test::ms(1500);
  EXPECT_EQ(internal::import_result_to_json_string(result),
            R"({"uuid":"00000000-0000-4000-8000-000000000001","timestamp":"1970-01-01T00:00:01.500Z",)"
            R"("total_imported_count":0,"total_skipped_count":0,"imported_sets":[]})");
  QuillomatImportSetResult set;
  set.set_uuid = uuid_n(2);
  set.set_name = "Mail";
  set.imported_count = 3;
  set.skipped_count = -1;
  // push_back copies, so the later changes to set show up in the second entry only.
  result.imported_sets.push_back(set);
  set.skipped_lines = {4, 9};
  set.skipped_rules.push_back({"sig", "duplicate"});
  result.imported_sets.push_back(set);
  const auto value = parse(internal::import_result_to_json_string(result));
  EXPECT_EQ(boost::json::serialize(value.at("imported_sets").at(0)),
            R"({"set_uuid":"00000000-0000-4000-8000-000000000002","set_name":"Mail","imported_count":3,)"
            R"("skipped_count":-1,"skipped_lines":[],"skipped_rules":[]})");
  EXPECT_EQ(boost::json::serialize(value.at("imported_sets").at(1).at("skipped_lines")), "[4,9]");
  EXPECT_EQ(boost::json::serialize(value.at("imported_sets").at(1).at("skipped_rules")),
            R"([{"abbreviation":"sig","reason":"duplicate"}])");
}

TEST(JSONStatsSummary, Document) {
  QuillomatExpansionStatsSummary summary;
  summary.host_uuid = uuid_n(1);
  summary.begin_timestamp = test::ms(1);
  summary.end_timestamp = test::ms(2);
  summary.distinct_rules_used = 0;
  // With no expansions and no corrections both timestamps become null, though they were set above.
  EXPECT_EQ(boost::json::serialize(internal::expansion_stats_summary_to_json_value(summary, make_json_arena())),
            R"({"meta":{"host_uuid":"00000000-0000-4000-8000-000000000001","begin_timestamp":null,)"
            R"("end_timestamp":null},"counts":{"expansion_count":0,"correction_count":0,"distinct_rules_used":0},)"
            R"("keystrokes":{"expansion_input":0,"expansion_output":0,"correction_input":0,"correction_output":0}})");
  // The largest uint64 plus 1 wraps to 0, so a test on the sum alone would take this summary for
  // an empty one and write null timestamps.
  summary.correction_count = 18446744073709551615ULL;
  summary.expansion_count = 1;  // the sum wraps; still counts as something expanded
  const auto value = internal::expansion_stats_summary_to_json_value(summary, make_json_arena());
  EXPECT_EQ(value.at("meta").at("begin_timestamp").as_string(), "1970-01-01T00:00:00.001Z");
  // The count is beyond the int64 range, so it must stay a uint64 to keep its value.
  EXPECT_EQ(value.at("counts").at("correction_count").as_uint64(), 18446744073709551615ULL);
}

}  // namespace
}  // namespace quillomat
