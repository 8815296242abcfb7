/*
 * Checks how an evaluation context is read from JSON, verified and written back. Many texts are
 * built from two strings of ready-made members and go through one of two helpers, which parse them
 * and call the reader or the verifier. A failing reader returns an empty optional and logs a
 * message, whereas the verifier returns its findings as lines of path and complaint. The two do
 * not agree on every input, and the tests pin down where they differ, as with a missing time zone,
 * a reversed range or an oversized count.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/DateUtilsTimeZones.h"
#include "model/QuillomatJSONEvaluationContext.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

// Members without the braces, so that tests can wrap them and append more. The reader insists on
// uuid and timestamp; leaving out either one makes it fail.
const std::string head = R"("uuid": "00000000-0000-4000-8000-000000000001", "timestamp": "2024-05-06T07:08:09.987Z")";
// Adds what the verifier demands beyond that, the reference time and zone. application_id may be
// missing without a complaint.
const std::string full_head = head + R"(, "reference_date_time": "2024-05-06T07:08:09.987Z",)"
                                     R"( "reference_time_zone": "UTC", "application_id": "app")";

std::optional<QuillomatLangEvaluationContext> read(const std::string& text) {
  string_pool pool;
  return evaluation_context_from_json_value(boost::json::parse(text), pool);
}

// With an empty path the lines start at the member, as in "/uuid", and a complaint about the
// document itself starts with a space.
std::string verify(const std::string& text) {
  return verify_evaluation_context_json_value(boost::json::parse(text), "");
}

TEST(JSONEvaluationContext, MinimalDocument) {
  const auto context = read("{" + head + "}");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->uuid, uuid_n(1));
  EXPECT_EQ(context->timestamp, from_utc_iso_time_stamp_str("2024-05-06T07:08:09.987Z"));
  EXPECT_TRUE(is_nil(context->host_uuid) && is_nil(context->rule_uuid));
  EXPECT_TRUE(context->application_id.empty());
  EXPECT_TRUE(is_zero(context->reference_date_time));
  EXPECT_EQ(context->reference_time_zone.name(), "UTC");
  EXPECT_TRUE(context->initial_variables.empty() && context->updated_variables.empty());
  EXPECT_TRUE(context->unevaluated_positions.empty());
  EXPECT_EQ(context->unevaluated_interactive_count, 0);
  EXPECT_FALSE(context->first_pass || context->preview);
  // The reader filled both gaps, with time zero and UTC, but the verifier reports them.
  EXPECT_EQ(verify("{" + head + "}"),
            "/reference_date_time ISO UTC timestamp string expected\n/reference_time_zone string expected\n");
  // A nil host_uuid is written as zeros, whereas a nil rule_uuid is left out.
  EXPECT_EQ(boost::json::serialize(evaluation_context_to_json_value(*context, make_json_arena())),
            R"({"uuid":"00000000-0000-4000-8000-000000000001","host_uuid":"00000000-0000-0000-0000-000000000000",)"
            R"("timestamp":"2024-05-06T07:08:09.987Z","application_id":"","reference_date_time":)"
            R"("1970-01-01T00:00:00.000Z","initial_variables":{},"updated_variables":{},"unevaluated_positions":[],)"
            R"("unevaluated_grapheme_positions":[],"unevaluated_interactive_count":0,"reference_time_zone":"UTC"})");
}

TEST(JSONEvaluationContext, FullDocumentRoundTrips) {
  // The members stand in the writer's order and without spaces, since the result is compared as
  // text. The reference time ends in .000 because the reader drops fractions of a second there;
  // .987 would not come back.
  const std::string text =
      R"({"uuid":"00000000-0000-4000-8000-000000000001","host_uuid":"00000000-0000-4000-8000-000000000002",)"
      R"("timestamp":"2024-05-06T07:08:09.987Z","application_id":"app","reference_date_time":)"
      R"("2024-05-06T07:08:09.000Z","initial_variables":{"expansion":{"a":"1","b":"2"},"placeholders":)"
      R"({"Name":"Ann"}},"updated_variables":{"expansion":{"z":""}},"unevaluated_positions":[[12,30],[5,5]],)"
      R"("unevaluated_grapheme_positions":[[1,2]],"unevaluated_interactive_count":-1,)"
      R"("rule_uuid":"00000000-0000-4000-8000-000000000003","reference_time_zone":"Europe/Berlin"})";
  EXPECT_EQ(verify(text), "");
  const auto context = read(text);
  ASSERT_TRUE(context);
  // The reader flattens the two levels, group and name, into one map with a combined key.
  EXPECT_EQ(context->initial_variables.at(variable_key("placeholders", "Name")), "Ann");
  EXPECT_EQ(boost::json::serialize(evaluation_context_to_json_value(*context, make_json_arena())), text);
}

// [30, 12] is put in ascending order, the 9 in [5, 5, 9] is ignored, and 1.0 and 2.0 pass as the
// integers 1 and 2.
TEST(JSONEvaluationContext, ReaderConversions) {
  auto context = read("{" + full_head + R"(, "unevaluated_positions": [[30, 12], [5, 5, 9]],)"
                                        R"( "unevaluated_grapheme_positions": [[1.0, 2.0]]})");
  ASSERT_TRUE(context);
  // Cut, not rounded: 09.987 seconds become 09, not 10. The timestamp keeps its milliseconds.
  EXPECT_EQ(context->reference_date_time, from_utc_iso_time_stamp_str("2024-05-06T07:08:09Z"));
  ASSERT_EQ(context->unevaluated_positions.size(), 2U);
  EXPECT_EQ(context->unevaluated_positions[0], lang_output_range(12, 30));
  EXPECT_EQ(context->unevaluated_positions[1], lang_output_range(5, 5));
  EXPECT_EQ(context->unevaluated_grapheme_positions[0], lang_output_range(1, 2));
  const auto written = evaluation_context_to_json_value(*context, make_json_arena());
  EXPECT_EQ(boost::json::serialize(written.at("unevaluated_positions")), "[[12,30],[5,5]]");
  EXPECT_EQ(written.at("reference_date_time").as_string(), "2024-05-06T07:08:09.000Z");
  EXPECT_EQ(written.at("timestamp").as_string(), "2024-05-06T07:08:09.987Z");
  EXPECT_FALSE(written.contains("rule_uuid"));
  // The reader resolves the short name to the full zone name, while the verifier rejects "Berlin".
  context = read("{" + head + R"(, "reference_time_zone": "Berlin"})");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->reference_time_zone.name(), "Europe/Berlin");
}

TEST(JSONEvaluationContext, ReaderFailures) {
  // 3000000000 exceeds the signed 32-bit maximum of 2147483647. A count of 2.0 is refused although
  // whole doubles pass in positions, and -1 is refused as a position although it passes as a
  // count.
  const std::string cases[] = {
      R"({"timestamp": "2024-05-06T07:08:09.987Z"})",
      R"({"uuid": "00000000-0000-4000-8000-000000000001"})",
      "{" + head + R"(, "unevaluated_positions": [[3]]})",
      "{" + head + R"(, "unevaluated_positions": [[-1, 2]]})",
      "{" + head + R"(, "unevaluated_positions": [[1.5, 2]]})",
      "{" + head + R"(, "unevaluated_interactive_count": 3000000000})",
      "{" + head + R"(, "unevaluated_interactive_count": 2.0})",
      "{" + head + R"(, "initial_variables": {"placeholders": {"a": 1}}})",
      "{" + head + R"(, "updated_variables": {"placeholders": []}})",
      "{" + head + R"(, "reference_time_zone": 1})",
      "[]",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    test::LogCapture log;
    EXPECT_FALSE(read(c));
    EXPECT_TRUE(log.contains("converting QuillomatLangEvaluationContext from JSON failed with error: "));
  }
}

TEST(JSONEvaluationContext, VerifierLines) {
  struct verify_case {
    std::string json;
    std::string errors;
  };
  // The verifier goes on after a faulty member, but within a pair it stops at the first bad
  // element: [1.0, 2.0] gives a line for index 0 alone. It lets [30, 12] and 3000000000 through,
  // though the reader swaps the one and fails on the other.
  const verify_case cases[] = {
      {"[]", " is not an object\n"},
      {R"({"uuid": ""})", "/uuid UUID string expected but is: \n/timestamp ISO UTC timestamp string expected\n"
                          "/reference_time_zone string expected\n"},
      {"{" + full_head + R"(, "unevaluated_positions": [[30, 12], [5, 5, 9], 4],)"
                         R"( "unevaluated_grapheme_positions": [[1.0, 2.0]]})",
       "/unevaluated_positions/1 is not an integer array of size 2\n/unevaluated_positions/2 is not an array\n"
       "/unevaluated_grapheme_positions/0/0 integer expected but is: double\n"},
      {"{" + full_head + R"(, "unevaluated_positions": {}})", "/unevaluated_positions is not an array\n"},
      {"{" + full_head + R"(, "unevaluated_interactive_count": 3000000000})", ""},
      {"{" + full_head + R"(, "unevaluated_interactive_count": 2.0})",
       "/unevaluated_interactive_count integer expected but is: double\n"},
      {"{" + full_head + R"(, "initial_variables": {"placeholders": {"a": 1}}})",
       "/initial_variables/placeholders/a string expected but is: int64\n"},
      {"{" + full_head + R"(, "initial_variables": {"placeholders": []}, "updated_variables": 1})",
       "/initial_variables/placeholders is not an object\n/updated_variables is not an object\n"},
      {"{" + head + R"(, "reference_date_time": "2024-05-06T07:08:09.987Z", "application_id": "",)"
                    R"( "reference_time_zone": "Berlin"})",
       "/reference_time_zone contains invalid time zone 'Berlin'\n"},
      {"{" + head + R"(, "reference_date_time": "2024-05-06T07:08:09.987Z", "application_id": "",)"
                    R"( "reference_time_zone": 5})",
       "/reference_time_zone string expected but is: int64\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(verify(c.json), c.errors);
  }
  // The empty zone name resolves to the local zone, whose name it is not.
  EXPECT_EQ(verify("{" + head + R"(, "reference_date_time": "2024-05-06T07:08:09.987Z", "application_id": "",)"
                                R"( "reference_time_zone": ""})"),
            "/reference_time_zone contains invalid time zone ''\n");
}

TEST(JSONEvaluationContext, TextParser) {
  test::LogCapture log;
  // Broken text does not throw here: the parser logs the error and returns a value that is not an
  // object, which the verifier then reports.
  const auto value = parse_evaluation_context_json_string("{", make_json_arena());
  EXPECT_EQ(verify_evaluation_context_json_value(value, ""), " is not an object\n");
  EXPECT_TRUE(log.contains("parsing QuillomatLangEvaluationContext from JSON failed with error: "));
}

}  // namespace
}  // namespace quillomat
