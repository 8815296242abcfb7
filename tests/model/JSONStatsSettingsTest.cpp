/*
 * Checks the JSON forms of expansion statistics and of settings. Statistics texts come from one
 * template and go to the reader, which returns a record or logs a failure, or to the verifier,
 * which returns its messages as text. Settings go from a JSON object to a list whose values are
 * themselves kept as JSON text, and the writer parses those values again to rebuild the object.
 * Expected outputs are compared as text, so number format and member order matter.
 */
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatJSONSettings.h"
#include "model/QuillomatJSONStats.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

// The count is inserted without quotes, so a caller can pass any JSON value, such as null or
// "\"7\"", while rule_uuid lands inside quotes. Members stand in the order the writer uses, which
// the round trip relies on.
std::string stats_text(const std::string& count, const std::string& rule_uuid = "00000000-0000-4000-8000-000000000002") {
  return R"({"host_uuid":"00000000-0000-4000-8000-000000000001","rule_uuid":")" + rule_uuid +
         R"(","rule_timestamp":"2024-01-01T00:00:00.000Z","begin_timestamp":"2024-01-02T00:00:00.000Z",)"
         R"("end_timestamp":"2024-01-03T00:00:00.500Z","expansion_count":)" +
         count + "}";
}

TEST(JSONStats, RoundTrip) {
  const std::string text = stats_text("42");
  const auto stats = stats_from_json_value(boost::json::parse(text));
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->host_uuid, uuid_n(1));
  EXPECT_EQ(stats->rule_uuid, uuid_n(2));
  // One decimal and three decimals name the same instant: .5 and .500 are both 500 milliseconds.
  EXPECT_EQ(stats->end_timestamp, from_utc_iso_time_stamp_str("2024-01-03T00:00:00.5Z"));
  EXPECT_EQ(stats->expansion_count, 42u);
  EXPECT_EQ(boost::json::serialize(internal::stats_to_json_value(*stats, make_json_arena())), text);
}

TEST(JSONStats, ExpansionCounts) {
  struct count_case {
    const char* count;
    std::optional<std::uint64_t> expected;
  };
  // The value decides, not the spelling: 7.0 and 7e0 count as 7, and -0.0 as 0. The largest
  // accepted count is 2^64 - 1, given as an integer; 18446744073709551616.0 is 2^64, one more than
  // fits. 9007199254740992.0 is 2^53, up to which a double holds every whole number exactly.
  const count_case cases[] = {
      {"0", 0},
      {"7", 7},
      {"7.0", 7},
      {"7e0", 7},
      {"-0.0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"9007199254740992.0", 9007199254740992u},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"18446744073709551616.0", std::nullopt},
      {"1e300", std::nullopt},
      {"\"7\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    test::LogCapture log;
    const auto stats = stats_from_json_value(boost::json::parse(stats_text(c.count)));
    // Once both sides agree on whether there is a value, the expected one can be dereferenced
    // below.
    ASSERT_EQ(stats.has_value(), c.expected.has_value());
    if (stats) {
      EXPECT_EQ(stats->expansion_count, *c.expected);
    } else {
      EXPECT_TRUE(log.contains("converting QuillomatStats from JSON failed with error: "));
    }
  }
}

TEST(JSONStats, ReaderFailuresAndNilUuids) {
  // A malformed rule UUID does not fail the read but gives a nil one, whereas the verifier reports
  // such a string.
  const auto malformed = stats_from_json_value(boost::json::parse(stats_text("1", "nope")));
  ASSERT_TRUE(malformed);
  EXPECT_TRUE(is_nil(malformed->rule_uuid));
  // In order: no object at all, no host_uuid, an empty rule_timestamp, and no expansion_count.
  const char* const failing[] = {
      "[]",
      R"({"rule_uuid": "", "rule_timestamp": "2024-01-01T00:00:00Z", "begin_timestamp": "2024-01-01T00:00:00Z",)"
      R"( "end_timestamp": "2024-01-01T00:00:00Z", "expansion_count": 1})",
      R"({"host_uuid": "", "rule_uuid": "", "rule_timestamp": "", "begin_timestamp": "2024-01-01T00:00:00Z",)"
      R"( "end_timestamp": "2024-01-01T00:00:00Z", "expansion_count": 1})",
      R"({"host_uuid": "", "rule_uuid": "", "rule_timestamp": "2024-01-01T00:00:00Z",)"
      R"( "begin_timestamp": "2024-01-01T00:00:00Z", "end_timestamp": "2024-01-01T00:00:00Z"})",
  };
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    test::LogCapture log;
    EXPECT_FALSE(stats_from_json_value(boost::json::parse(text)));
    EXPECT_TRUE(log.contains("converting QuillomatStats from JSON failed with error: "));
  }
}

TEST(JSONStats, Verifier) {
  struct verify_case {
    std::string object;
    std::string expected;
  };
  // An empty result means the object is accepted; otherwise each problem adds one line that starts
  // with the path passed in. An empty object draws messages for three members only, so the
  // verifier lets a missing host_uuid pass although the reader refuses it. The limit is narrower
  // than the reader's too: 9223372036854775807, which is 2^63 - 1, passes and the next number does
  // not.
  const verify_case cases[] = {
      {stats_text("1"), ""},
      {"null", "/expansion_stats/2 is not an object\n"},
      {"{}",
       "/expansion_stats/2/rule_uuid UUID string expected\n"
       "/expansion_stats/2/begin_timestamp ISO UTC timestamp string expected\n"
       "/expansion_stats/2/expansion_count integer expected\n"},
      {stats_text("1.5", "x"),
       "/expansion_stats/2/rule_uuid UUID string expected but is: x\n"
       "/expansion_stats/2/expansion_count integer expected but is: double\n"},
      // What the table refuses: a negative count, a count beyond 2^63 - 1, a time before 1970.
      {stats_text("-1"), "/expansion_stats/2/expansion_count count from 0 to 2^63 - 1 expected but is: -1\n"},
      {stats_text("9223372036854775808"),
       "/expansion_stats/2/expansion_count count from 0 to 2^63 - 1 expected but is: 9223372036854775808\n"},
      {stats_text("9223372036854775807"), ""},
      {R"({"host_uuid":"00000000-0000-4000-8000-000000000001","rule_uuid":"00000000-0000-4000-8000-000000000002",)"
       R"("rule_timestamp":"1969-12-31T23:59:59.999Z","begin_timestamp":"2024-01-02T00:00:00.000Z",)"
       R"("end_timestamp":"2024-01-03T00:00:00.500Z","expansion_count":1})",
       "/expansion_stats/2/rule_timestamp ISO UTC timestamp string from 1970 on expected but is: "
       "1969-12-31T23:59:59.999Z\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    seen_uuid_map seen;
    EXPECT_EQ(verify_stats_json_value(boost::json::parse(c.object), "/expansion_stats/2", seen), c.expected);
    // The verifier leaves the map of seen UUIDs untouched, even for an accepted object that names
    // two.
    EXPECT_TRUE(seen.empty());
  }
}

// Leaves out the timestamps, which depend on when the test runs, so that lists can be compared
// with fixed expectations.
std::vector<std::pair<std::string, std::string>> pairs(const setting_list& settings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : settings) out.emplace_back(s.key, s.value);
  return out;
}

TEST(JSONSettings, FromText) {
  struct settings_case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> expected;
    const char* log;  // a text the log holds, or null for no record at all
  };
  // Values are serialized anew: a string keeps its quotes and escapes, spaces vanish, and 2.5
  // becomes 2.5E0. A null is kept here as the text "null", and only the writer drops it. Comments
  // and trailing commas are accepted, and a top level that is no object gives an empty list
  // without a log record. An empty key loses just that member, a syntax error the whole list.
  const settings_case cases[] = {
      {R"({"a": "x\"y", "b": {"c": [1, null]}, "d": null, "e": 2.5})",
       {{"a", R"("x\"y")"}, {"b", R"({"c":[1,null]})"}, {"d", "null"}, {"e", "2.5E0"}},
       nullptr},
      {"{/* comment */ \"a\": true,}", {{"a", "true"}}, nullptr},
      {R"(["a"])", {}, nullptr},
      {R"("a")", {}, nullptr},
      {R"({"": 1, "b": 2})", {{"b", "2"}}, "skipping empty settings key"},
      {R"({"a": )", {}, "parsing QuillomatSetting from JSON failed with error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    const time_point before = now_ms();
    const setting_list settings = settings_from_json_string(c.text);
    EXPECT_EQ(pairs(settings), c.expected);
    for (const auto& s : settings) {
      // All settings of one text share a single timestamp in whole milliseconds. front() is
      // reached only when the list has an element.
      EXPECT_EQ(s.timestamp, settings.front().timestamp);
      EXPECT_GE(s.timestamp, before);
      EXPECT_EQ(to_ticks(s.timestamp) % ticks_per_millisecond, 0);
    }
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// Each value must be JSON text, so "1" stands for the number 1 and "null" for a null. The fixed
// time does not show in the written object.
setting_list make_settings(std::initializer_list<std::pair<const char*, const char*>> entries) {
  setting_list settings;
  for (const auto& [key, value] : entries) settings.push_back({test::ms(1), key, value});
  return settings;
}

TEST(JSONSettings, Writer) {
  struct writer_case {
    setting_list settings;
    const char* expected;
  };
  // A null also removes an earlier value of its key, as the case with "a" given twice shows.
  const writer_case cases[] = {
      {make_settings({{"a", "1"}, {"b", R"({"x":[true]})"}}), R"({"a":1,"b":{"x":[true]}})"},
      // A null setting is left out; the last member moves into its place.
      {make_settings({{"a", "null"}, {"b", "2"}, {"c", "3"}}), R"({"c":3,"b":2})"},
      {make_settings({{"a", "null"}, {"b", "null"}, {"c", "3"}}), R"({"c":3})"},
      // A later setting of the same key wins in the earlier one's place.
      {make_settings({{"a", "1"}, {"b", "2"}, {"a", "3"}}), R"({"a":3,"b":2})"},
      {make_settings({{"a", "1"}, {"a", "null"}}), R"({})"},
      {make_settings({}), R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Compared as text because Boost.JSON's object equality ignores member order, which these
    // cases are meant to fix.
    EXPECT_EQ(boost::json::serialize(internal::settings_to_json_value(c.settings, make_json_arena())), c.expected);
  }
}

// A value that does not parse is not lost: it is logged and written as a JSON string.
TEST(JSONSettings, ValueTextThatIsNoJsonIsWrittenAsString) {
  test::LogCapture log;
  const QuillomatSetting setting{test::ms(1), "k", "not json"};
  EXPECT_EQ(boost::json::serialize(setting_to_json_value(setting, make_json_arena())), R"({"k":"not json"})");
  EXPECT_TRUE(log.contains("parsing QuillomatSettings value from JSON failed with error: "));
}

TEST(JSONSettings, RoundTrip) {
  // Has no spaces, nulls or repeated keys, any of which would keep the output from matching the
  // input exactly.
  const char* const text = R"({"personal_synced_directories":[{"label":"A","path":"/x"}],"level":1,"name":"x"})";
  EXPECT_EQ(boost::json::serialize(internal::settings_to_json_value(settings_from_json_string(text), make_json_arena())),
            text);
}

}  // namespace
}  // namespace quillomat
